#include "transcription/segmentacao.h"

#include "apoio/apoio.h"
#include "base/indice_certidoes.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace certidoes::transcription {
namespace {

using testing::Contains;
using testing::HasSubstr;

using Paginas = std::vector<std::pair<std::string, std::string>>;  // page id, transcription

// A photo folder with arquivos/ and a run log.
class Segmentacao : public testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(txt()); }

    fs::path txt() const { return pasta_ / "arquivos"; }
    fs::path txt_n() const { return pasta_ / "arquivos_N"; }
    fs::path log() const { return pasta_ / "transcricao_log.txt"; }

    std::vector<CertidaoGravada> segmentar(const Paginas& paginas, const TestaParada& parar = {}) {
        std::vector<std::string> ids;
        std::map<std::string, std::string> textos;
        for (const auto& [id, t] : paginas) {
            ids.push_back(id);
            textos[id] = t;
        }
        return segmentar_e_gravar(ids, textos, txt(), shell::LogExecucao(log()), parar);
    }

    // Run-log messages without their time stamps.
    std::vector<std::string> linhas_log() const {
        std::vector<std::string> r;
        for (auto& l : base::dividir_linhas(teste::ler(log())))
            r.push_back(l.size() > 11 ? l.substr(11) : l);
        return r;
    }
    bool no_log(const std::string& trecho) const {
        for (const auto& l : linhas_log())
            if (l.find(trecho) != std::string::npos) return true;
        return false;
    }
    static std::vector<std::string> nomes(const std::vector<CertidaoGravada>& r) {
        std::vector<std::string> v;
        for (const auto& c : r)
            v.push_back(c.arquivo_txt);
        return v;
    }

    teste::PastaTemporaria pasta_;
};

const std::string FRAGMENTO_29 = "continuação do termo anterior";

TEST_F(Segmentacao, RegistroQueNaoMudouNaoEReescrito) {
    const std::string longo(400, 'x');
    const Paginas paginas = {{"2.jpg [esquerda]", "<<<MATRICULA 3227>>>\nAos dez dias\n<<<FIM_CERTIDAO>>>\n" + longo}};
    segmentar(paginas);
    const auto antes = std::filesystem::last_write_time(txt() / "certidao_3227.txt");
    const auto antes_n = std::filesystem::last_write_time(txt_n() / "certidao_N.txt");
    std::filesystem::last_write_time(txt() / "certidao_3227.txt", antes - std::chrono::hours(1));
    std::filesystem::last_write_time(txt_n() / "certidao_N.txt", antes_n - std::chrono::hours(1));
    segmentar(paginas);
    EXPECT_EQ(std::filesystem::last_write_time(txt() / "certidao_3227.txt"), antes - std::chrono::hours(1));
    EXPECT_EQ(std::filesystem::last_write_time(txt_n() / "certidao_N.txt"), antes_n - std::chrono::hours(1));
    EXPECT_FALSE(std::filesystem::exists(txt() / "certidao_N.txt"));
    EXPECT_TRUE(no_log("CERTIDÃO COM PROBLEMA — certidao_N.txt movido de arquivos/ para arquivos_N/"));

    // A stale copy in arquivos (an earlier run's move failed) is not moved over the record.
    const std::string no_n = teste::ler(txt_n() / "certidao_N.txt");
    teste::gravar(txt() / "certidao_N.txt", "de outra execução");
    segmentar(paginas);
    EXPECT_EQ(teste::ler(txt_n() / "certidao_N.txt"), no_n);
    EXPECT_FALSE(std::filesystem::exists(txt() / "certidao_N.txt"));

    segmentar({{"2.jpg [esquerda]", "<<<MATRICULA 3227>>>\nAos onze dias\n<<<FIM_CERTIDAO>>>\n" + longo + "y"}});
    EXPECT_GT(std::filesystem::last_write_time(txt() / "certidao_3227.txt"), antes - std::chrono::hours(1));
    EXPECT_THAT(teste::ler(txt_n() / "certidao_N.txt"), testing::EndsWith("xy"));
}

std::string texto_de(std::size_t n, char c = 'x') {
    return std::string(n, c);
}

TEST_F(Segmentacao, ExemploCompletoDeDuasPaginas) {
    const std::string longo = texto_de(400);
    const auto r = segmentar({
        {"2.jpg [esquerda]", "<<<FOLHA 2>>>\n" + FRAGMENTO_29 +
                                 "\n<<<MATRICULA 3227>>>\nAos dez dias do mês de maio\ncasaram-se\n"
                                 "<<<MATRICULA 3228>>>\n3228\nAos onze dias"},
        {"2V.jpg [direita]",
         "do mesmo mês\n<<<MATRICULA 323?>>>\nAos doze dias\n1934\n3230\nAos treze dias\n"
         "<<<FIM_CERTIDAO>>>\n" +
             longo},
    });

    EXPECT_EQ(nomes(r), (std::vector<std::string>{"certidao_3227.txt", "certidao_3228.txt", "certidao_3229.txt",
                                                  "certidao_3230.txt", "certidao_N.txt"}));
    EXPECT_EQ(teste::nomes_em(txt()), (std::vector<std::string>{"certidao_3227.txt", "certidao_3228.txt",
                                                                "certidao_3229.txt", "certidao_3230.txt"}));
    EXPECT_EQ(teste::nomes_em(txt_n()), std::vector<std::string>{"certidao_N.txt"});
    EXPECT_EQ(teste::ler(txt() / "certidao_3229.txt"), "<<<MATRICULA 3229>>>\n<<<FOLHA 2V>>>\nAos doze dias\n1934");
    EXPECT_EQ(teste::ler(txt() / "certidao_3228.txt"),
              "<<<MATRICULA 3228>>>\n<<<FOLHA 2>>>\n3228\nAos onze dias\ndo mesmo mês");
    EXPECT_EQ(teste::ler(txt_n() / "certidao_N.txt"), "<<<FOLHA 2>>>\n" + longo);

    EXPECT_EQ(r[1].paginas, (std::vector<std::string>{"2.jpg [esquerda]", "2V.jpg [direita]"}));
    EXPECT_EQ(r[2].parcial, "323?");
    EXPECT_EQ(r[2].matricula, "3229");
    EXPECT_EQ(r[2].chars, 14u + 5u);
    EXPECT_EQ(r[3].folha, "2V");
    EXPECT_EQ(r[4].folha, "2");

    const auto log = linhas_log();
    for (const char* esperada : {
             "SEGMENTAÇÃO — folha 2 em 2.jpg [esquerda]:1 (metadado de página)",
             "SEGMENTAÇÃO — texto antes da 1ª matrícula em 2.jpg [esquerda]:2 (continuação de registro anterior?) → "
             "certidão _N [folha 2]",
             "SEGMENTAÇÃO — página sem registro descartada (folha 2, 29 caractere(s)): 'continuação do termo anterior'",
             "INÍCIO de certidão — matrícula 3227 em 2.jpg [esquerda]:3 (marcador da IA)",
             "TXT GRAVADO → arquivos/certidao_3227.txt (matrícula 3227 | folha 2 | livro ? | páginas 2.jpg [esquerda] "
             "| fim em 2.jpg [esquerda]:5 | motivo: nova matrícula (marcador da IA))",
             "TXT GRAVADO → arquivos/certidao_3228.txt (matrícula 3228 | folha 2 | livro ? | páginas 2.jpg "
             "[esquerda], 2V.jpg [direita] | fim em 2V.jpg [direita]:1 | motivo: nova matrícula (marcador da IA))",
             "INÍCIO de certidão — matrícula parcial '323?' em 2V.jpg [direita]:2; sequência após 3228 → INFERIDA 3229 "
             "(marcador da IA)",
             "SEGMENTAÇÃO — número isolado 1934 em 2V.jpg [direita]:4 IGNORADO como delimitador (fora da sequência "
             "após 3229)",
             "TXT GRAVADO → arquivos/certidao_3229.txt (matrícula 3229 | folha 2V | livro ? | páginas 2V.jpg [direita] "
             "| fim em 2V.jpg [direita]:4 | motivo: nova matrícula 3230 (número isolado))",
             "INÍCIO de certidão — matrícula 3230 em 2V.jpg [direita]:5 (número isolado no texto)",
             "TXT GRAVADO → arquivos/certidao_3230.txt (matrícula 3230 | folha 2V | livro ? | páginas 2V.jpg [direita] "
             "| fim em 2V.jpg [direita]:7 | motivo: fim marcado pela IA)",
             "SEGMENTAÇÃO — texto antes da 1ª matrícula em 2V.jpg [direita]:8 (continuação de registro anterior?) → "
             "certidão _N [folha 2]",
             "TXT GRAVADO → arquivos/certidao_N.txt (matrícula ? [parcial] | folha 2 | livro ? | páginas 2V.jpg "
             "[direita] | fim em 2V.jpg [direita]:8 | motivo: fim dos arquivos JPG)",
             "CERTIDÃO COM PROBLEMA — certidao_N.txt movido de arquivos/ para arquivos_N/",
         })
        EXPECT_THAT(log, Contains(esperada));
}

TEST_F(Segmentacao, MarcadorEmbutidoNoMeioDaLinhaELogado) {
    segmentar({{"1.jpg [esquerda]", "Aos dez dias <<<MATRICULA 7>>> Aos onze dias\n"},
               {"1V.jpg [direita]", "<<<MATRICULA 8>>>\nAos doze dias\n\n\n"}});
    EXPECT_TRUE(no_log(
        "SEGMENTAÇÃO — 1.jpg [esquerda]: marcador(es) embutido(s) no meio da linha isolado(s) em linha própria"));
    EXPECT_FALSE(no_log("SEGMENTAÇÃO — 1V.jpg [direita]: marcador(es)"));  // line breaks only
}

TEST_F(Segmentacao, MarcadorSeguidoDeMarcadorNaoGravaVazio) {
    const auto r = segmentar({{"1.jpg [esquerda]", "<<<MATRICULA 10>>>\n<<<MATRICULA 11>>>\ntexto do onze"}});
    EXPECT_EQ(nomes(r), std::vector<std::string>{"certidao_11.txt"});
}

TEST_F(Segmentacao, MarcadorRepetidoNaMesmaPaginaENaSeguinte) {
    const auto r = segmentar({
        {"1.jpg [esquerda]", "<<<MATRICULA 3227>>>\nlinha um\n<<<MATRICULA 3227>>>\nlinha dois\n<<<MATRICULA>>>\nfim"},
        {"1.jpg [direita]", "<<<MATRICULA 3227>>>\ncontinua na página seguinte"},
    });
    EXPECT_EQ(nomes(r), (std::vector<std::string>{"certidao_3227.txt", "certidao_3227_2.txt"}));
    EXPECT_TRUE(
        no_log("SEGMENTAÇÃO — marcador 3227 repetido em 1.jpg [esquerda]:3 (mesma página, mesmo número) — ignorado"));
    EXPECT_TRUE(
        no_log("SEGMENTAÇÃO — marcador ???? repetido em 1.jpg [esquerda]:5 (mesma página, mesmo número) — ignorado"));
    EXPECT_EQ(teste::ler(txt() / "certidao_3227.txt"),
              "<<<MATRICULA 3227>>>\n<<<FOLHA 1>>>\nlinha um\nlinha dois\nfim");
    EXPECT_EQ(r[1].folha, "1");
}

TEST_F(Segmentacao, ConfirmacaoPorNumeroIsolado) {
    const auto r = segmentar({
        {"5.jpg [esquerda]",
         "<<<MATRICULA 3227>>>\n3227\ntexto\nmais texto\n<<<MATRICULA>>>\nNº 3228.\ntexto 2\n"
         "<<<MATRICULA 45??>>>\n4512\ntexto 3"},
    });
    ASSERT_EQ(nomes(r), (std::vector<std::string>{"certidao_3227.txt", "certidao_3228.txt", "certidao_4512.txt"}));
    EXPECT_EQ(teste::ler(txt() / "certidao_3227.txt"), "<<<MATRICULA 3227>>>\n<<<FOLHA 5>>>\n3227\ntexto\nmais texto");
    EXPECT_EQ(teste::ler(txt() / "certidao_3228.txt"), "<<<MATRICULA 3228>>>\n<<<FOLHA 5>>>\nNº 3228.\ntexto 2");
    EXPECT_TRUE(no_log("SEGMENTAÇÃO — matrícula 3228 confirmada pela linha do livro em 5.jpg [esquerda]:6"));
    EXPECT_TRUE(
        no_log("INÍCIO de certidão — matrícula ilegível em 5.jpg [esquerda]:5; sem inferência segura → arquivo _N "
               "(marcador da IA)"));
    EXPECT_TRUE(
        no_log("INÍCIO de certidão — matrícula parcial '45??' em 5.jpg [esquerda]:8; sem inferência segura → "
               "arquivo _N (marcador da IA)"));
    EXPECT_EQ(r[2].parcial, "45??");
    EXPECT_EQ(r[2].matricula, "4512");
}

TEST_F(Segmentacao, AnoAntesEDepoisDoPrimeiroNumeroCompleto) {
    const auto depois = segmentar({{"1.jpg [esquerda]", "<<<MATRICULA 3228>>>\ntexto\ncasamento\n1934\nmais"}});
    EXPECT_EQ(nomes(depois), std::vector<std::string>{"certidao_3228.txt"});

    const auto antes = segmentar({{"2.jpg [esquerda]", "1934\ntexto\n3229\ntexto\n<<<MATRICULA 3229>>>\nx\n3230\ny"}});
    EXPECT_EQ(nomes(antes), (std::vector<std::string>{"certidao_1934.txt", "certidao_3229.txt", "certidao_3230.txt"}));
    EXPECT_TRUE(
        no_log("SEGMENTAÇÃO — número isolado 3229 em 2.jpg [esquerda]:3 IGNORADO como delimitador (fora da "
               "sequência após 1934)"));
    EXPECT_EQ(teste::ler(txt() / "certidao_1934.txt"), "<<<MATRICULA 1934>>>\n<<<FOLHA 2>>>\n1934\ntexto\n3229\ntexto");
}

TEST_F(Segmentacao, LimitesDeTextoSemNumero) {
    struct Caso {
        std::string texto;
        bool antes_de_marcador;
        std::string trecho_log;  // expected
        bool gravado;
    };
    const std::vector<Caso> casos = {
        {texto_de(39), false, "SEGMENTAÇÃO — resto insignificante descartado ('" + texto_de(39) + "')", false},
        {texto_de(40), false,
         "SEGMENTAÇÃO — página sem registro descartada (folha ?, 40 caractere(s)): '" + texto_de(40) + "'", false},
        {texto_de(299), false, "página sem registro descartada (folha ?, 299 caractere(s))", false},
        {texto_de(300), false, "TXT GRAVADO → arquivos/certidao_N.txt", true},
        {texto_de(39), true, "página sem registro descartada (folha ?, 39 caractere(s))", false},
        {texto_de(299), true, "página sem registro descartada (folha ?, 299 caractere(s))", false},
        {texto_de(150) + "\n" + texto_de(150), true, "TXT GRAVADO → arquivos/certidao_N.txt", true},
    };
    int k = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(k);
        teste::PastaTemporaria p;
        std::filesystem::create_directory(p / "arquivos");
        const std::string texto = c.antes_de_marcador ? c.texto + "\n<<<MATRICULA 7>>>\nx" : c.texto;
        const auto r =
            segmentar_e_gravar({"pagina"}, {{"pagina", texto}}, p / "arquivos", shell::LogExecucao(p / "log.txt"));
        EXPECT_THAT(teste::ler(p / "log.txt"), HasSubstr(c.trecho_log));
        EXPECT_EQ(std::filesystem::exists(p / "arquivos_N" / "certidao_N.txt"), c.gravado);
        ++k;
    }
}

TEST_F(Segmentacao, MarcadorSemNumeroEIlegivel) {
    const auto curto = segmentar({{"1.jpg [esquerda]", "<<<MATRICULA>>>\ntexto curto"}});
    EXPECT_TRUE(curto.empty());
    EXPECT_TRUE(no_log("página sem registro descartada (folha 1, 11 caractere(s)): 'texto curto'"));

    const auto longo = segmentar({{"2.jpg [esquerda]", "<<<MATRICULA>>>\n" + texto_de(300)}});
    EXPECT_EQ(nomes(longo), std::vector<std::string>{"certidao_N.txt"});

    const auto ilegivel = segmentar({{"3.jpg [esquerda]", "<<<MATRICULA ????>>>\ntexto curto"}});
    EXPECT_EQ(nomes(ilegivel), std::vector<std::string>{"certidao_N.txt"});
    EXPECT_TRUE(no_log("TXT GRAVADO → arquivos/certidao_N.txt (matrícula ???? [parcial] | folha 3"));
    EXPECT_EQ(ilegivel[0].parcial, "????");
    EXPECT_TRUE(std::filesystem::exists(txt_n() / "certidao_N.txt"));
}

TEST_F(Segmentacao, PalavraChaveSemColchetesNoMeioDoTexto) {
    segmentar(
        {{"1.jpg [esquerda]", "<<<MATRICULA 10>>>\nMATRICULA 3227 Aos vinte dias\nnoivos; Matrícula nº 11 lavrada"}});
    EXPECT_EQ(teste::ler(txt() / "certidao_10.txt"),
              "<<<MATRICULA 10>>>\n<<<FOLHA 1>>>\nAos vinte dias\nnoivos; lavrada");
}

TEST_F(Segmentacao, BlocoAdministrativoELivro) {
    const auto r = segmentar({
        {"0V.jpg [esquerda]",
         "<<<INICIO_OUTRO>>>\nTermo de abertura\n<<<MATRICULA 1>>>\n3227\nO presente livro número 31\n"
         "<<<FIM_OUTRO>>>\n<<<LIVRO 31>>>"},
        {"1.jpg [direita]", "<<<MATRICULA 1>>>\nAos dez dias"},
    });
    EXPECT_EQ(nomes(r), std::vector<std::string>{"certidao_1.txt"});
    EXPECT_EQ(r[0].livro, "31");
    EXPECT_EQ(teste::ler(txt() / "certidao_1.txt"), "<<<MATRICULA 1>>>\n<<<FOLHA 1>>>\n<<<LIVRO 31>>>\nAos dez dias");
    EXPECT_TRUE(
        no_log("SEGMENTAÇÃO — bloco administrativo iniciado em 0V.jpg [esquerda]:1 (termo de livro/capa/índice — "
               "fora dos TXT)"));
    EXPECT_TRUE(no_log("SEGMENTAÇÃO — bloco administrativo encerrado em 0V.jpg [esquerda]:6"));
    EXPECT_TRUE(no_log("SEGMENTAÇÃO — livro 31 em 0V.jpg [esquerda]:7 (propaga para as certidões seguintes do lote)"));
}

TEST_F(Segmentacao, FolhaDaPrimeiraPaginaEPaginaVazia) {
    const auto r = segmentar({
        {"1.jpg [esquerda]", "<<<FOLHA 7>>>\n<<<MATRICULA 5>>>\ntexto\n<<<FIM_CERTIDAO>>>"},
        {"1.jpg [direita]", "[PAGINA_VAZIA_OU_ILEGIVEL]"},
        {"2.jpg [inteira]", texto_de(310)},
        {"semfolha [x]", "<<<MATRICULA 9>>>\nnove"},
    });
    EXPECT_EQ(nomes(r), (std::vector<std::string>{"certidao_5.txt", "certidao_N.txt", "certidao_9.txt"}));
    EXPECT_EQ(r[0].folha, "1");  // numbered records take their opening page's designation
    EXPECT_EQ(r[1].folha, "7");  // unnumbered text keeps the last sheet marker
    EXPECT_EQ(r[2].folha, "7");
    EXPECT_TRUE(
        no_log("SEGMENTAÇÃO — 1.jpg [direita]: página vazia/ilegível (sem texto; a folha dela, se houver, apenas "
               "avança a contagem)"));
    const auto sem = segmentar({{"x [y]", "<<<MATRICULA 12>>>\ndoze"}});
    EXPECT_TRUE(
        no_log("⚠️ SEM FOLHA — certidao_12.txt: nenhuma página desta certidão trouxe <<<FOLHA n>>>. Confira a "
               "transcrição bruta da página em 'paginas_brutas'."));
}

TEST_F(Segmentacao, TerceiraColisao) {
    const auto r = segmentar({{"1.jpg [esquerda]", "<<<MATRICULA 3227>>>\na"},
                              {"1.jpg [direita]", "<<<MATRICULA 3227>>>\nb"},
                              {"2.jpg [esquerda]", "<<<MATRICULA 3227>>>\nc"}});
    EXPECT_EQ(nomes(r), (std::vector<std::string>{"certidao_3227.txt", "certidao_3227_2.txt", "certidao_3227_3.txt"}));
}

TEST_F(Segmentacao, ParadaAntesDeUmaLinhaGravaOQueEstaAberto) {
    int chamadas = 0;
    const auto r = segmentar({{"1.jpg [esquerda]", "<<<MATRICULA 1>>>\num\n<<<MATRICULA 2>>>\ndois"}},
                             [&] { return ++chamadas > 2; });
    EXPECT_EQ(nomes(r), std::vector<std::string>{"certidao_1.txt"});
    EXPECT_TRUE(no_log("motivo: fim dos arquivos JPG)"));
}

TEST_F(Segmentacao, ArquivoQueNaoPodeSerGravadoEncerraComErro) {
    std::filesystem::create_directory(txt() / "certidao_2.txt");  // a folder where the file must go
    EXPECT_THROW(
        segmentar({{"1.jpg [esquerda]", "<<<MATRICULA 1>>>\num\n<<<MATRICULA 2>>>\ndois\n<<<MATRICULA 3>>>\nt"}}),
        std::runtime_error);
    EXPECT_EQ(teste::ler(txt() / "certidao_1.txt"), "<<<MATRICULA 1>>>\n<<<FOLHA 1>>>\num");
    EXPECT_FALSE(std::filesystem::exists(txt() / "certidao_3.txt"));
}

TEST_F(Segmentacao, MovimentoQueFalhaFicaEmArquivos) {
    teste::gravar(txt_n(), "um arquivo no lugar da pasta");
    segmentar({{"1.jpg [esquerda]", texto_de(300)}});
    EXPECT_TRUE(std::filesystem::exists(txt() / "certidao_N.txt"));
    EXPECT_TRUE(no_log("⚠️ Não foi possível mover certidao_N.txt para arquivos_N/: "));
}

TEST_F(Segmentacao, IndiceDasCertidoesEVersaoEditadaMantida) {
    const std::string longo(320, 'x');
    const Paginas paginas = {{"2.jpg [esquerda]", "<<<MATRICULA 3227>>>\nAos dez dias"},
                             {"2.jpg [direita]", "continua a 3227\n<<<MATRICULA 3228>>>\nAos onze dias"},
                             {"2V.jpg [esquerda]", "<<<FIM_CERTIDAO>>>\n" + longo}};
    segmentar(paginas);
    const base::IndiceCertidoes indice(pasta_.caminho());
    EXPECT_THAT(indice.nomes(), testing::ElementsAre("certidao_3227.txt", "certidao_3228.txt", "certidao_N.txt"));
    EXPECT_EQ(*indice.entrada("certidao_3227.txt"),
              (base::EntradaIndice{{"2.jpg [esquerda]", "2.jpg [direita]"},
                                   base::sha256_hex(teste::ler(txt() / "certidao_3227.txt"))}));
    EXPECT_EQ(indice.entrada("certidao_N.txt")->sha256, base::sha256_hex(teste::ler(txt_n() / "certidao_N.txt")));

    // Corrected by a person (one in arquivos, one set apart), then the book is run again.
    const std::string editada = "<<<MATRICULA 3227>>>\nAos dez dias do mês de maio";
    const std::string editada_n = "<<<MATRICULA 3240>>>\n" + longo;
    teste::gravar(txt() / "certidao_3227.txt", editada);
    teste::gravar(txt_n() / "certidao_N.txt", editada_n);
    const auto r = segmentar(paginas);
    EXPECT_EQ(teste::ler(txt() / "certidao_3227.txt"), editada);
    EXPECT_EQ(teste::ler(txt_n() / "certidao_N.txt"), editada_n);
    EXPECT_FALSE(std::filesystem::exists(txt() / "certidao_N.txt"));
    EXPECT_EQ(nomes(r), (std::vector<std::string>{"certidao_3227.txt", "certidao_3228.txt", "certidao_N.txt"}));
    EXPECT_TRUE(
        no_log("TXT MANTIDO → arquivos/certidao_3227.txt (matrícula 3227 | páginas 2.jpg [esquerda], 2.jpg "
               "[direita]) — mantida a versão editada: o arquivo difere do que a Etapa 1 gravou e não foi "
               "regravado"));
    EXPECT_TRUE(
        no_log("TXT MANTIDO → arquivos_N/certidao_N.txt (matrícula ? [parcial] | páginas 2V.jpg [esquerda]) "
               "— mantida a versão editada"));
    // Still edited for the run after that: the index keeps what stage 1 wrote.
    EXPECT_TRUE(base::IndiceCertidoes(pasta_.caminho()).editada("certidao_3227.txt", editada));

    // A record whose transcription changed and that nobody edited is written anew.
    const Paginas outra = {{"2.jpg [esquerda]", "<<<MATRICULA 3227>>>\nAos dez dias"},
                           {"2.jpg [direita]", "continua a 3227\n<<<MATRICULA 3228>>>\nAos doze dias"}};
    segmentar(outra);
    EXPECT_THAT(teste::ler(txt() / "certidao_3228.txt"), HasSubstr("Aos doze dias"));
}

// The index is read back from the book folder, where anyone may have changed
// it: a name that leads out of the book, or a link in the record's place, is
// never taken for a person's edit, and a record whose file is gone is written
// again.
TEST_F(Segmentacao, IndiceForjadoNaoTiraUmaCertidaoDoLivro) {
    const Paginas paginas = {{"2.jpg [esquerda]", "<<<MATRICULA 3225>>>\nAos dez dias"}};
    const fs::path fora = pasta_ / "fora" / "alvo.txt";
    const fs::path indice = pasta_ / "paginas_brutas" / "indice_certidoes.json";
    const std::string para_fora = "../../" + pasta_.caminho().filename().string() + "/fora/alvo.txt";
    struct Caso {
        std::string descricao;
        std::string nome_no_indice;  // an entry added with the hash of 3225's content
        bool link_no_lugar;          // arquivos/certidao_3225.txt a link to the file outside
    };
    for (const Caso& c :
         {Caso{"nome que sai do livro", para_fora, false}, Caso{"nome com pasta", "sub/certidao_3225.txt", false},
          Caso{"link no lugar da certidão", "", true}}) {
        SCOPED_TRACE(c.descricao);
        fs::remove_all(pasta_ / "paginas_brutas");
        fs::remove_all(txt());
        fs::create_directory(txt());
        segmentar(paginas);
        const std::string escrita = teste::ler(txt() / "certidao_3225.txt");
        teste::gravar(fora, "outro texto, de fora do livro");
        fs::remove(txt() / "certidao_3225.txt");
        if (c.link_no_lugar) fs::create_symlink(fora, txt() / "certidao_3225.txt");
        if (!c.nome_no_indice.empty()) {
            auto j = nlohmann::ordered_json::parse(teste::ler(indice));
            j[c.nome_no_indice] = {{"paginas", {"2.jpg [esquerda]"}}, {"sha256", base::sha256_hex(escrita)}};
            teste::gravar(indice, j.dump());
            fs::create_directories(txt() / "sub");
            teste::gravar(txt() / "sub" / "certidao_3225.txt", "outro texto");
        }
        std::filesystem::remove(log());

        const auto r = segmentar(paginas);
        EXPECT_EQ(nomes(r), std::vector<std::string>{"certidao_3225.txt"});
        EXPECT_FALSE(fs::is_symlink(txt() / "certidao_3225.txt"));
        EXPECT_EQ(teste::ler(txt() / "certidao_3225.txt"), escrita);
        EXPECT_EQ(teste::ler(fora), "outro texto, de fora do livro");
        EXPECT_FALSE(no_log("TXT MANTIDO"));
        EXPECT_TRUE(no_log("TXT GRAVADO → arquivos/certidao_3225.txt"));
        if (!c.nome_no_indice.empty()) {
            EXPECT_TRUE(
                no_log("⚠️ ÍNDICE DAS CERTIDÕES — 1 entrada(s) de paginas_brutas/indice_certidoes.json "
                       "ignorada(s)"));
            EXPECT_EQ(base::IndiceCertidoes(pasta_.caminho()).entrada(c.nome_no_indice), nullptr);
        }
    }
}

// An index far larger than the batch is nobody's index of this book: the run
// says so and rebuilds it from what it writes, keeping the entries of the
// record files that are in the book (a person's edit stays theirs).
TEST_F(Segmentacao, IndiceMuitoMaiorQueOLoteERefeito) {
    const Paginas paginas = {
        {"2.jpg [esquerda]", "<<<MATRICULA 3225>>>\nAos dez dias\n<<<MATRICULA 3226>>>\nAos onze"}};
    segmentar(paginas);
    const std::string editada = "<<<MATRICULA 3226>>>\nAos onze dias, corrigida";
    teste::gravar(txt() / "certidao_3226.txt", editada);
    teste::gravar(txt() / "certidao_3100.txt", "de uma execução antiga");
    const fs::path arquivo = pasta_ / "paginas_brutas" / "indice_certidoes.json";
    auto j = nlohmann::ordered_json::parse(teste::ler(arquivo));
    j["certidao_3100.txt"] = {{"paginas", {"1.jpg [direita]"}}, {"sha256", base::sha256_hex("antiga")}};
    const std::size_t demais = base::limite_do_indice(1) + 1;
    for (std::size_t k = 0; k < demais; ++k)
        j[fmt::format("certidao_{}.txt", 900000 + k)] = {{"paginas", {"1.jpg [direita]"}}, {"sha256", "h"}};
    teste::gravar(arquivo, j.dump());
    std::filesystem::remove(log());

    segmentar(paginas);
    EXPECT_TRUE(
        no_log(fmt::format("⚠️ ÍNDICE DAS CERTIDÕES — paginas_brutas/indice_certidoes.json tem {} entradas "
                           "para 1 página(s) (mais de {}): refeito",
                           demais + 3, base::limite_do_indice(1))));
    EXPECT_EQ(teste::ler(txt() / "certidao_3226.txt"), editada);
    EXPECT_TRUE(no_log("TXT MANTIDO → arquivos/certidao_3226.txt"));
    const base::IndiceCertidoes depois(pasta_.caminho());
    EXPECT_THAT(depois.nomes(), testing::ElementsAre("certidao_3225.txt", "certidao_3226.txt", "certidao_3100.txt"));
    EXPECT_TRUE(depois.editada("certidao_3226.txt", editada));
}

TEST(SegmentacaoRegras, PlausibilidadeInferenciaENomes) {
    EXPECT_TRUE(_matricula_plausivel("1934", ""));
    EXPECT_TRUE(_matricula_plausivel("3229", "3228"));
    EXPECT_TRUE(_matricula_plausivel("3328", "3228"));
    EXPECT_FALSE(_matricula_plausivel("3329", "3228"));
    EXPECT_FALSE(_matricula_plausivel("3228", "3228"));
    EXPECT_FALSE(_matricula_plausivel("1934", "3229"));
    EXPECT_TRUE(_matricula_plausivel("12", "x"));

    struct Caso {
        std::string anterior, parcial, esperado;
    };
    for (const auto& c : std::vector<Caso>{{"3228", "323?", "3229"},
                                           {"3228", "32?9", "3229"},
                                           {"3228", "?2?8", "3229"},
                                           {"3228", "32?", "3229"},
                                           {"3228", "3?", "3229"},
                                           {"3228", "3229?", "3229"},
                                           {"3228", "45??", ""},
                                           {"3228", "????", ""},
                                           {"99", "10?", "100"},
                                           {"", "323?", ""},
                                           {"abc", "323?", ""},
                                           {"3228", " 323? ", "3229"}}) {
        SCOPED_TRACE(c.anterior + " / " + c.parcial);
        EXPECT_EQ(inferir_matricula(c.parcial, c.anterior), c.esperado);
    }

    std::set<std::string> usados;
    EXPECT_EQ(_nome_txt("3227", "", usados), "certidao_3227.txt");
    EXPECT_EQ(_nome_txt("3227", "", usados), "certidao_3227_2.txt");
    EXPECT_EQ(_nome_txt("", "323?", usados), "certidao_323_N.txt");
    EXPECT_EQ(_nome_txt("", "323?", usados), "certidao_323_N_2.txt");
    EXPECT_EQ(_nome_txt("", "????", usados), "certidao_N.txt");
    EXPECT_EQ(_nome_txt("", "", usados), "certidao_N_2.txt");
    EXPECT_EQ(_nome_txt("3229", "32?9", usados), "certidao_3229.txt");
    for (const char* n :
         {"certidao_N.txt", "certidao_N_2.txt", "certidao_323_N.txt", "certidao_323_N_2.txt", "x_n.TXT"})
        EXPECT_TRUE(RX_TXT_PROBLEMA_N.contem(n)) << n;
    for (const char* n : {"certidao_3227.txt", "certidao_3227_2.txt", "certidao_N.txt.bak", "certidao_N_x.txt"})
        EXPECT_FALSE(RX_TXT_PROBLEMA_N.contem(n)) << n;
}

}  // namespace
}  // namespace certidoes::transcription
