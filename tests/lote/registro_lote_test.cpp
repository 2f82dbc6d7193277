#include "lote/registro_lote.h"

#include "apoio/apoio.h"
#include "base/relogio.h"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::lote {
namespace {

using testing::HasSubstr;

TEST(RegistroLote, GravadoELidoDeVolta) {
    teste::PastaTemporaria pasta;
    EXPECT_TRUE(ler_registro(pasta.caminho()).trabalhos.empty());  // no file: nothing submitted yet

    RegistroLote r;
    r.trabalhos.push_back(
        {"batches/t1", Fase::transcricao, {"t|1.jpg [esquerda]"}, false, EstadoTrabalho::coletado, 0});
    r.trabalhos.push_back({"batches/t2",
                           Fase::extracao,
                           {"e|abc"},
                           true,
                           EstadoTrabalho::enviado,
                           2,
                           std::chrono::system_clock::from_time_t(1800000000)});
    r.ordem = {"1.jpg [esquerda]", "1.jpg [direita]"};
    PaginaRegistrada p;
    p.impressao = "f00";
    p.lado = "esquerda";
    // An older record's file has no times; a newer one keeps when the service made and deletes it.
    const auto criado = std::chrono::sys_days(std::chrono::year(2027) / 1 / 4) + std::chrono::hours(10);
    p.arquivos = {{"files/a", "https://h/v1beta/files/a", "image/jpeg", std::nullopt, std::nullopt},
                  {"files/b", "https://h/v1beta/files/b", "image/png", criado + std::chrono::hours(48), criado}};
    p.transcricao = RespostaGuardada{"<<<MATRICULA 3>>>\nAos dez dias", ""};
    p.pendente = "sem resultado";
    r.paginas["1.jpg [esquerda]"] = p;
    PaginaRegistrada q;
    q.impressao = "f01";
    q.lado = "direita";
    q.concluida = true;
    r.paginas["1.jpg [direita]"] = q;
    r.extracao["e|abc"] = {"NOME|||Ana", "RESPOSTA TRUNCADA (MAX_TOKENS) — texto incompleto"};
    gravar_registro(pasta.caminho(), r);

    const RegistroLote lido = ler_registro(pasta.caminho());
    ASSERT_EQ(lido.trabalhos.size(), 2u);
    EXPECT_EQ(lido.trabalhos[1].nome, "batches/t2");
    EXPECT_EQ(lido.trabalhos[1].fase, Fase::extracao);
    EXPECT_EQ(lido.trabalhos[1].estado, EstadoTrabalho::enviado);
    EXPECT_TRUE(lido.trabalhos[1].reenvio);
    EXPECT_EQ(lido.trabalhos[1].falhas_de_coleta, 2);
    EXPECT_EQ(lido.trabalhos[1].enviado_em, r.trabalhos[1].enviado_em);
    EXPECT_EQ(lido.ordem, r.ordem);
    const PaginaRegistrada& e = lido.paginas.at("1.jpg [esquerda]");
    EXPECT_EQ(e.arquivos.at(0).uri, "https://h/v1beta/files/a");
    EXPECT_FALSE(e.arquivos.at(0).expira);
    EXPECT_EQ(e.arquivos.at(1).mime, "image/png");
    EXPECT_EQ(e.arquivos.at(1).expira, p.arquivos[1].expira);
    EXPECT_EQ(e.arquivos.at(1).criado, p.arquivos[1].criado);
    EXPECT_EQ(e.transcricao, p.transcricao);
    EXPECT_FALSE(e.metadados);
    EXPECT_EQ(e.pendente, "sem resultado");
    EXPECT_TRUE(lido.paginas.at("1.jpg [direita]").concluida);
    EXPECT_EQ(lido.extracao.at("e|abc"), r.extracao.at("e|abc"));
    EXPECT_TRUE(lido.em_aberto(Fase::extracao));
    EXPECT_FALSE(lido.em_aberto(Fase::transcricao));
    EXPECT_TRUE(lido.pedida("e|abc"));
    EXPECT_FALSE(lido.pedida("t|1.jpg [esquerda]"));  // its job was collected
    // Replaced whole, never left half-written.
    EXPECT_EQ(teste::nomes_em(pasta.caminho()), std::vector<std::string>{std::string(ARQUIVO_LOTE_API)});
}

TEST(RegistroLote, ArquivoIlegivelNaoDeixaEnviarDeNovo) {
    for (const std::string& conteudo :
         {std::string("{não é json"), std::string(R"({"versao":9,"trabalhos":[]})"),
          std::string(R"({"versao":1,"trabalhos":[{"nome":"batches/x","fase":"outra","estado":"enviado","chaves":[]}],
                          "ordem":[],"paginas":{},"extracao":{}})"),
          std::string(R"({"versao":1})")}) {
        SCOPED_TRACE(conteudo);
        teste::PastaTemporaria pasta;
        teste::gravar(pasta.caminho() / ARQUIVO_LOTE_API, conteudo);
        try {
            ler_registro(pasta.caminho());
            ADD_FAILURE() << "lido";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("lote_api.json ilegível"));
            EXPECT_THAT(e.what(), HasSubstr("apague-o para enviar o livro de novo"));
        }
    }
    // A link in its place is not followed, even to a record that would read.
    teste::PastaTemporaria pasta;
    teste::gravar(pasta.caminho() / "alvo.json",
                  R"({"versao":1,"trabalhos":[],"ordem":[],"paginas":{},"extracao":{}})");
    fs::create_symlink(pasta.caminho() / "alvo.json", pasta.caminho() / ARQUIVO_LOTE_API);
    try {
        ler_registro(pasta.caminho());
        ADD_FAILURE() << "lido";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("lote_api.json ilegível"));
        EXPECT_THAT(e.what(), HasSubstr("é um link simbólico e não foi lido"));
    }
}

// Names that go into a request's address are refused at reading, the field named.
TEST(RegistroLote, NomeQueNaoPodeSerDoServicoRecusaORegistro) {
    const auto registro = [](const std::string& trabalho, const std::string& arquivo) {
        return fmt::format(R"({{"versao":1,"trabalhos":[{{"nome":"{}","fase":"transcricao","estado":"enviado",
            "chaves":["t|p"]}}],"ordem":["p"],"paginas":{{"p":{{"impressao":"f","lado":"direita","mime":"image/jpeg",
            "arquivos":[{{"nome":"{}","uri":"u","mime":"image/jpeg"}}]}}}},"extracao":{{}}}})",
                           trabalho, arquivo);
    };
    struct Caso {
        std::string trabalho, arquivo, campo;
    };
    for (const Caso& c :
         {Caso{"batches/../../v1beta/files/arq1", "files/a", "trabalhos[0].nome"},
          Caso{"files/arq1", "files/a", "trabalhos[0].nome"}, Caso{"batches/a?key=x", "files/a", "trabalhos[0].nome"},
          Caso{"batches/", "files/a", "trabalhos[0].nome"},
          Caso{"batches/t1", "files/../batches/t1", "paginas['p'].arquivos[0].nome"}}) {
        SCOPED_TRACE(c.trabalho + " " + c.arquivo);
        teste::PastaTemporaria pasta;
        teste::gravar(pasta.caminho() / ARQUIVO_LOTE_API, registro(c.trabalho, c.arquivo));
        try {
            ler_registro(pasta.caminho());
            ADD_FAILURE() << "lido";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("lote_api.json ilegível (" + c.campo + " '"));
            EXPECT_THAT(e.what(), HasSubstr("' fora do formato do serviço)"));
        }
    }
    teste::PastaTemporaria pasta;
    teste::gravar(pasta.caminho() / ARQUIVO_LOTE_API, registro("batches/t1", "files/a"));
    EXPECT_EQ(ler_registro(pasta.caminho()).trabalhos.at(0).nome, "batches/t1");
}

TEST(RegistroLote, MomentoDoEnvio) {
    teste::PastaTemporaria pasta;
    const auto agora = std::chrono::system_clock::from_time_t(1800000000);
    base::definir_relogio([&] { return agora; });
    // A record of an earlier version has none: the job counts from this reading.
    teste::gravar(pasta.caminho() / ARQUIVO_LOTE_API,
                  R"({"versao":1,"trabalhos":[{"nome":"batches/t1","fase":"transcricao","estado":"enviado",
                      "chaves":[]}],"ordem":[],"paginas":{},"extracao":{}})");
    EXPECT_EQ(ler_registro(pasta.caminho()).trabalhos.at(0).enviado_em, agora);
    base::definir_relogio({});
    RegistroLote r;
    r.trabalhos.push_back({"batches/t1", Fase::transcricao, {}, false, EstadoTrabalho::enviado, 0, agora});
    gravar_registro(pasta.caminho(), r);
    EXPECT_THAT(teste::ler(pasta.caminho() / ARQUIVO_LOTE_API), HasSubstr(R"("enviado_em": "2027-01-15T08:00:00Z")"));
    for (const char* errado : {"2027-01-15 08:00:00", "2027-01-15T08:00:00", "ontem", "2027-01-15T08:00:00Zx"}) {
        SCOPED_TRACE(errado);
        teste::gravar(pasta.caminho() / ARQUIVO_LOTE_API,
                      fmt::format(R"({{"versao":1,"trabalhos":[{{"nome":"batches/t1","fase":"transcricao",
                          "estado":"enviado","chaves":[],"enviado_em":"{}"}}],"ordem":[],"paginas":{{}},
                          "extracao":{{}}}})",
                                  errado));
        EXPECT_THROW(ler_registro(pasta.caminho()), std::runtime_error);
    }
}

TEST(RegistroLote, Chaves) {
    EXPECT_EQ(chave_pagina(Fase::transcricao, "12V.jpg [esquerda]"), "t|12V.jpg [esquerda]");
    EXPECT_EQ(pagina_da_chave("m|12V.jpg [direita]", Fase::metadados), "12V.jpg [direita]");
    EXPECT_FALSE(pagina_da_chave("m|12V.jpg [direita]", Fase::transcricao));
    EXPECT_FALSE(pagina_da_chave(chave_extracao("p"), Fase::extracao));
    EXPECT_EQ(chave_extracao("um prompt"), chave_extracao("um prompt"));
    EXPECT_NE(chave_extracao("um prompt"), chave_extracao("outro prompt"));
}

}  // namespace
}  // namespace certidoes::lote
