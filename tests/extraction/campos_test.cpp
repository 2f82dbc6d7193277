#include "extraction/campos.h"

#include "apoio/apoio.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace certidoes::extraction {
namespace {

using shell::perfil_por_codigo;

class Campos : public ::testing::Test {
  protected:
    const shell::PerfilCertidao& casamento_ = perfil_por_codigo("casamento");
    const shell::PerfilCertidao& nascimento_ = perfil_por_codigo("nascimento");
    teste::PastaPrograma programa_;

    void gravar_selecao(std::string_view conteudo) {
        teste::gravar(programa_.caminho() / "config_campos_casamento.json", conteudo);
    }
    void gravar_diretrizes(std::string_view conteudo) {
        teste::gravar(programa_.caminho() / "diretrizes_nascimento.json", conteudo);
    }
    std::set<std::string> desmarcados() const {
        std::set<std::string> r;
        const SelecaoCampos s = carregar_config_campos(casamento_);
        EXPECT_EQ(s.size(), casamento_.CAMPOS_EXTRACAO.size());
        for (const auto& [campo, marcado] : s)
            if (!marcado) r.insert(campo);
        return r;
    }
};

TEST_F(Campos, CarregarSelecao) {
    struct Caso {
        std::optional<std::string> conteudo;  // nullopt: no file
        std::set<std::string> desmarcados;
    };
    const std::vector<Caso> casos = {
        {std::nullopt, {}},
        {R"({"LIVRO": false, "DESCONHECIDO": false})", {"LIVRO"}},
        {"\xEF\xBB\xBF{\"TERMO\": false}", {"TERMO"}},
        {R"([{"LIVRO": false}])", {}},
        {"42", {}},
        {"isto não é JSON", {}},
        {"{\"LIVRO\": fal", {}},
        {"{\"LIVRO\": false, \"x\": \"\xff\"}", {}},
        {std::string("{\"LIVRO\": false}\0", 17), {}},
        {"", {}},
        {R"({"DATA_REGISTRO": 0, "LIVRO": "", "FOLHA": [], "TERMO": {}, "NOME_NOIVO_SOLTEIRO": null,
            "NOVO_NOME_NOIVO": 2, "SEXO_NOIVO": "não", "NOME_NOIVA_SOLTEIRA": [0], "NOVO_NOME_NOIVA": {"a": 1},
            "SEXO_NOIVA": 0.0, "DATA_CASAMENTO": -1.5})",
         {"DATA_REGISTRO", "LIVRO", "FOLHA", "TERMO", "NOME_NOIVO_SOLTEIRO", "SEXO_NOIVA"}},
        {R"({"livro": false})", {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.conteudo.value_or("(sem arquivo)"));
        std::filesystem::remove(programa_.caminho() / "config_campos_casamento.json");
        if (c.conteudo) gravar_selecao(*c.conteudo);
        EXPECT_EQ(desmarcados(), c.desmarcados);
    }
}

TEST_F(Campos, SelecionadosNaOrdemDoTipo) {
    std::vector<std::string> todos;
    for (const auto& c : casamento_.CAMPOS_EXTRACAO)
        todos.push_back(c.ia);
    EXPECT_EQ(campos_selecionados(casamento_), todos);
    gravar_selecao(R"({"TERMO": false, "DATA_REGISTRO": false})");
    todos.erase(std::find(todos.begin(), todos.end(), "TERMO"));
    todos.erase(todos.begin());
    EXPECT_EQ(campos_selecionados(casamento_), todos);
}

TEST_F(Campos, SalvarSelecaoNoLeiauteDoArquivo) {
    SelecaoCampos s = carregar_config_campos(casamento_);
    s["LIVRO"] = false;
    s["SEXO_NOIVA"] = false;
    s["DESCONHECIDO"] = true;
    salvar_config_campos(casamento_, s);
    EXPECT_EQ(teste::ler(programa_.caminho() / "config_campos_casamento.json"),
              "{\n  \"DATA_REGISTRO\": true,\n  \"LIVRO\": false,\n  \"FOLHA\": true,\n  \"TERMO\": true,\n"
              "  \"NOME_NOIVO_SOLTEIRO\": true,\n  \"NOVO_NOME_NOIVO\": true,\n  \"SEXO_NOIVO\": true,\n"
              "  \"NOME_NOIVA_SOLTEIRA\": true,\n  \"NOVO_NOME_NOIVA\": true,\n  \"SEXO_NOIVA\": false,\n"
              "  \"DATA_CASAMENTO\": true\n}");
    EXPECT_EQ(desmarcados(), (std::set<std::string>{"LIVRO", "SEXO_NOIVA"}));
    EXPECT_EQ(teste::nomes_em(programa_.caminho()), std::vector<std::string>{"config_campos_casamento.json"});

    // Only the fields of the type that the map holds are written.
    salvar_config_campos(casamento_, {{"TERMO", false}, {"NOME", true}});
    EXPECT_EQ(teste::ler(programa_.caminho() / "config_campos_casamento.json"), "{\n  \"TERMO\": false\n}");
    salvar_config_campos(casamento_, {});
    EXPECT_EQ(teste::ler(programa_.caminho() / "config_campos_casamento.json"), "{}");
}

TEST_F(Campos, FalhaAoSalvarViraAvisoEValorDeRetorno) {
    // A program folder under a file is no writable folder, and the user's settings folder is under a file too.
    teste::gravar(programa_.caminho() / "arquivo", "x");
    shell::definir_base_dir(programa_.caminho() / "arquivo" / "sub");
    teste::VariavelAmbiente config("XDG_CONFIG_HOME", (programa_.caminho() / "arquivo").string());
    shell::diag::Captura log;
    std::optional<shell::FalhaAoSalvar> falha;
    EXPECT_NO_THROW(falha = salvar_config_campos(casamento_, carregar_config_campos(casamento_)));
    const auto avisos = log.mensagens(shell::diag::Nivel::aviso);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_TRUE(avisos[0].starts_with("Não foi possível salvar config_campos.json: ")) << avisos[0];
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->mensagem, "A seleção de campos não pôde ser salva em " +
                                   (programa_.caminho() / "arquivo" / "certidoes").string() +
                                   "; confira o espaço em disco e a permissão de gravação dessa pasta.");
    EXPECT_NE(falha->detalhe.find("arquivo"), std::string::npos) << falha->detalhe;
}

TEST_F(Campos, BlocoDeDiretrizes) {
    gravar_diretrizes(R"json([
  {"id": 1, "data": "05/03/2025 14:07", "regra": "Nunca confundir avó com mãe."},
  {"id": 2, "data": "06/03/2025 09:00 (editado)", "regra": "Primeira linha\nsegunda linha"}
])json");
    const std::string dupla = "═══════════════════════════════════════════════";
    ASSERT_EQ(base::comprimento(dupla), 47u);
    EXPECT_EQ(obter_bloco_diretrizes(nascimento_),
              dupla +
                  "\nDIRETRIZES E CORREÇÕES GLOBAIS\n"
                  "(Regras aprendidas — aplicar em TODAS as certidões com prioridade máxima)\n" +
                  dupla +
                  "\n[Regra #1 — 05/03/2025 14:07]\nNunca confundir avó com mãe.\n\n"
                  "[Regra #2 — 06/03/2025 09:00 (editado)]\nPrimeira linha\nsegunda linha\n\n" +
                  dupla);
    EXPECT_EQ(_ler_diretrizes(nascimento_).size(), 2u);
    EXPECT_EQ(obter_bloco_diretrizes(casamento_), "");  // other type, other file

    // Read again at every call; values that are not texts are written as their JSON text.
    const std::vector<std::pair<std::string, std::vector<std::string>>> nao_textos = {
        {R"({"id": "7", "data": 2025, "regra": "Só esta."})", {"[Regra #7 — 2025]", "Só esta."}},
        {R"({"id": [1], "data": null, "regra": ["linha 1", "linha 2"]})",
         {"[Regra #[1] — null]", R"(["linha 1","linha 2"])"}},
        {R"({"id": 3, "data": "x", "regra": {"texto": "ação"}})", {"[Regra #3 — x]", R"({"texto":"ação"})"}},
        {R"({"id": 4, "data": "x", "regra": )" + std::string(64, '[') + std::string(64, ']') + "}",
         {"[Regra #4 — x]", std::string(64, '[') + std::string(64, ']')}},
    };
    for (const auto& [entrada, linhas] : nao_textos) {
        SCOPED_TRACE(entrada);
        gravar_diretrizes("[" + entrada + "]");
        EXPECT_EQ(base::dividir_linhas(obter_bloco_diretrizes(nascimento_)),
                  (std::vector<std::string>{dupla, "DIRETRIZES E CORREÇÕES GLOBAIS",
                                            "(Regras aprendidas — aplicar em TODAS as certidões com prioridade máxima)",
                                            dupla, linhas[0], linhas[1], "", dupla}));
    }
}

TEST_F(Campos, DiretrizesAusentesOuInvalidasNaoGeramBloco) {
    const std::vector<std::string> conteudos = {
        "[]",
        "{}",
        R"({"id": 1, "data": "x", "regra": "y"})",
        "12",
        "\"texto\"",
        "não é JSON",
        "[{\"id\": 1,",
        "[{\"id\": 1, \"data\": \"x\", \"regra\": \"\xc3\"}]",
        std::string("[\0]", 3),
        "",
    };
    EXPECT_EQ(obter_bloco_diretrizes(nascimento_), "");  // no file
    for (const auto& c : conteudos) {
        SCOPED_TRACE(c);
        gravar_diretrizes(c);
        EXPECT_TRUE(_ler_diretrizes(nascimento_).empty());
        EXPECT_EQ(obter_bloco_diretrizes(nascimento_), "");
    }
}

TEST_F(Campos, EntradaMalformadaFalhaOBloco) {
    const std::string longa(300, 'x');
    const std::vector<std::string> conteudos = {
        R"([{"id": 1, "data": "x"}])",
        R"([{"id": 1, "regra": "r"}])",
        R"([{"data": "x", "regra": "r"}])",
        R"([{"id": 1, "data": "x", "regra": "r"}, 5])",
        R"(["só um texto"])",
        R"([null])",
        R"([{"id": 1, "data": "x", "regra": )" + std::string(65, '[') + std::string(65, ']') + "}]",
        R"([{"id": 1, "data": "x", "regra": )" + base::repetir("{\"a\": ", 100'000) + "0" + std::string(100'000, '}') +
            "}]",
        "[{\"id\": 1, \"data\": \"x\", \"regra\": \"r\"}, {\"ação\": \"" + longa + "\"}]",
    };
    for (const auto& c : conteudos) {
        SCOPED_TRACE(c);
        gravar_diretrizes(c);
        try {
            obter_bloco_diretrizes(nascimento_);
            ADD_FAILURE() << "sem erro";
        } catch (const std::runtime_error& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("diretrizes_nascimento.json"), std::string::npos) << msg;
            EXPECT_TRUE(base::utf8_valido(msg));
            EXPECT_TRUE(base::utf8_valido(base::prefixo(msg, 200)));
        }
    }
}

}  // namespace
}  // namespace certidoes::extraction
