#include "auditoria_termos/auditoria.h"

#include "apoio/apoio.h"
#include "base/arquivos.h"
#include "base/csv.h"
#include "base/texto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>

namespace certidoes::auditoria_termos {

// Readable failures.
void PrintTo(const Lacuna& l, std::ostream* os) {
    *os << l.primeiro << ".." << l.ultimo;
}
void PrintTo(const CampoAusente& a, std::ostream* os) {
    *os << "{" << a.termo << ", " << a.arquivo << ", " << testing::PrintToString(a.campos) << "}";
}
void PrintTo(const DataDiscrepante& d, std::ostream* os) {
    *os << "{" << d.termo << ", " << d.arquivo << ", " << d.coluna << ", " << d.data << ", " << d.ano << ", "
        << d.ano_vizinhos << ", " << d.diferenca << "}";
}
void PrintTo(const ErroExtracao& e, std::ostream* os) {
    *os << "{" << e.termo << ", " << e.arquivo << "}";
}
void PrintTo(const NaoProcessada& n, std::ostream* os) {
    *os << "{" << n.termo << ", " << n.arquivo << "}";
}
void PrintTo(const Separado& s, std::ostream* os) {
    *os << testing::PrintToString(
        std::vector<std::string>{s.arquivo, s.termo, s.folha, s.livro, s.motivo, s.faltando, s.inicio, s.procurar});
}

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Linhas = std::vector<std::vector<std::string>>;

const Termo MAXIMO = std::numeric_limits<std::uint64_t>::max();
// Numbers beyond 64 bits, written out.
const Termo ALEM = *Numero::de_digitos("18446744073709551616");           // 2^64
const Termo MUITO_ALEM = *Numero::de_digitos("99999999999999999999999");  // 23 digits

// A CSV from its header and rows of cells, written by the shared writer.
void escrever_csv(const fs::path& caminho, const std::vector<std::string>& cabecalho, const Linhas& linhas) {
    std::vector<base::LinhaCsv> mapas;
    for (const auto& celulas : linhas) {
        base::LinhaCsv m;
        for (std::size_t i = 0; i < celulas.size() && i < cabecalho.size(); ++i)
            m[cabecalho[i]] = celulas[i];
        mapas.push_back(std::move(m));
    }
    base::gravar_csv(caminho, cabecalho, mapas);
}

Linhas termos(const std::vector<std::string>& celulas) {
    Linhas r;
    for (const auto& c : celulas)
        r.push_back({"certidao_" + c + ".txt", c});
    return r;
}

std::vector<std::string> numeros(std::initializer_list<Termo> ns) {
    std::vector<std::string> r;
    for (const Termo& n : ns)
        r.push_back(n.texto());
    return r;
}

class Auditoria : public testing::Test {
  protected:
    fs::path csv() const { return pasta_ / "certidoes.csv"; }
    fs::path arquivos_n() const { return pasta_ / "arquivos_N"; }
    void separar(const std::string& nome, const std::string& conteudo) const {
        teste::gravar(arquivos_n() / nome, conteudo);
    }
    ResultadoAuditoria auditar(const std::vector<std::string>& celulas) const {
        escrever_csv(csv(), {"Arquivo", "TERMO"}, termos(celulas));
        return auditar_sequencia_termos(csv(), arquivos_n());
    }

    teste::PastaTemporaria pasta_;
};

TEST(ExtrairOrdem, PrimeiraSequenciaDeDigitos) {
    const struct {
        std::string texto;
        std::optional<Termo> numero;
    } casos[] = {
        {"26", 26},
        {"26V", 26},
        {"TERMO 26v", 26},
        {"026", 26},
        {"000125", 125},
        {"12 e 13", 12},
        {"0000000000000000000000000007", 7},
        {"18446744073709551615", MAXIMO},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"", std::nullopt},
        {"s/n", std::nullopt},
        {"SEM EFEITO", std::nullopt},
        {"18446744073709551616", ALEM},  // beyond 64 bits: kept, digit for digit
        {"TERMO 00099999999999999999999999V", MUITO_ALEM},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(_extrair_ordem(c.texto), c.numero);
    }
}

TEST(ProximaFace, FrenteDaVersoEVersoDaAProximaFolha) {
    const std::pair<std::string, std::string> casos[] = {
        {"5", "5V"},
        {"5V", "6"},
        {"12v", "13"},
        {"07", "7V"},
        {" 3 ", "3V"},
        {"0V", "1"},
        {"", ""},
        {"V", ""},
        {"12A", ""},
        {"12 V", ""},
        {"?", ""},
        {"5VV", ""},
        {"99999999999999999999", ""},
        {"18446744073709551615V", ""},
    };
    for (const auto& [folha, proxima] : casos) {
        SCOPED_TRACE(folha);
        EXPECT_EQ(_proxima_face(folha), proxima);
    }
}

TEST(Numero, ComparaESomaComoDigitos) {
    const auto n = [](const char* d) { return *Numero::de_digitos(d); };
    EXPECT_EQ(n("0007").texto(), "7");
    EXPECT_EQ(n("000").texto(), "0");
    EXPECT_EQ(Numero::de_digitos(""), std::nullopt);
    EXPECT_EQ(Numero::de_digitos("12a"), std::nullopt);
    EXPECT_LT(n("9"), n("10"));  // by length first, not as text
    EXPECT_LT(n("123"), n("124"));
    EXPECT_GT(MUITO_ALEM, ALEM);
    EXPECT_EQ(Numero(MAXIMO).sucessor(), ALEM);
    EXPECT_EQ(ALEM.antecessor(), MAXIMO);
    EXPECT_EQ(n("1000").antecessor(), 999u);
    EXPECT_EQ(Numero(0).antecessor(), 0u);
    EXPECT_EQ(MUITO_ALEM - ALEM, n("99981553255926290448383"));
    EXPECT_EQ((MUITO_ALEM - ALEM) + ALEM, MUITO_ALEM);
    EXPECT_EQ(Numero(3) - Numero(5), 0u);
    EXPECT_EQ(fmt::format("{}", ALEM), "18446744073709551616");
}

TEST(DetectarLacunas, IntervalosEntreVizinhos) {
    EXPECT_THAT(_detectar_lacunas({1, 2, 4}), ElementsAre(Lacuna{3, 3}));
    EXPECT_THAT(_detectar_lacunas({10, 15, 16, 20}), ElementsAre(Lacuna{11, 14}, Lacuna{17, 19}));
    EXPECT_THAT(_detectar_lacunas({5}), IsEmpty());
    EXPECT_THAT(_detectar_lacunas({}), IsEmpty());
    EXPECT_THAT(_detectar_lacunas({1, MAXIMO}), ElementsAre(Lacuna{2, Numero(MAXIMO).antecessor()}));
    EXPECT_THAT(_detectar_lacunas({MAXIMO, ALEM}), IsEmpty());  // neighbours across 2^64
    EXPECT_THAT(_detectar_lacunas({1, MUITO_ALEM}), ElementsAre(Lacuna{2, MUITO_ALEM.antecessor()}));
}

TEST(Lacunas, ContamNumerosEListamSoAsCurtas) {
    EXPECT_EQ(tamanho({3, 3}), 1u);
    EXPECT_THAT(numeros_da_lacuna({13, 14}), ElementsAre("13", "14"));
    EXPECT_EQ(numeros_da_lacuna({1, MAX_LACUNA_NUMERO_A_NUMERO}).size(), MAX_LACUNA_NUMERO_A_NUMERO);
    EXPECT_THAT(numeros_da_lacuna({1, MAX_LACUNA_NUMERO_A_NUMERO + 1}), IsEmpty());
    EXPECT_THAT(numeros_da_lacuna({MAXIMO, ALEM}), ElementsAre("18446744073709551615", "18446744073709551616"));
    EXPECT_EQ(tamanho({2, MUITO_ALEM}), MUITO_ALEM.antecessor());  // beyond 64 bits: counted, not listed
    EXPECT_THAT(numeros_da_lacuna({2, MUITO_ALEM}), IsEmpty());
    ResultadoAuditoria r;
    r.faltando_real = {{3, 3}, {301, 19580311}};
    EXPECT_EQ(total_faltando(r), 19580012u);
    r.faltando_real.push_back({1, MAXIMO});
    EXPECT_EQ(total_faltando(r), *Numero::de_digitos("18446744073729131627"));
}

TEST(TipoCertidao, PeloCabecalho) {
    const struct {
        std::vector<std::string> cabecalho;
        std::string tipo, nome;
    } casos[] = {
        {{"Arquivo", "Termo", "Nome_Noivo_Solteiro"}, "casamento", "nome do noivo"},
        {{"Arquivo", "Termo", "Data_Casamento"}, "casamento", "nome principal"},
        {{"Nome_Noiva_Solteira"}, "casamento", "nome principal"},
        {{"TERMO", "NOME DO OBITUADO"}, "obito", "nome do obituado"},
        {{"TERMO", "DATA DO ÓBITO", "NOME"}, "obito", "nome do registrado"},
        {{"TERMO", "NOME"}, "nascimento", "nome do registrado"},
        {{"TERMO", "DATA DO NASCIMENTO"}, "nascimento", "nome principal"},
        {{"Arquivo", "TERMO", "Outra"}, "", "nome principal"},
        {{}, "", "nome principal"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + "/" + c.nome);
        EXPECT_EQ(_tipo_certidao(c.cabecalho), c.tipo);
        EXPECT_EQ(_nome_principal(c.cabecalho), c.nome);
    }
}

TEST_F(Auditoria, SequenciaJustificativasEFaixaEstendida) {
    const struct {
        std::string nome;
        std::vector<std::string> celulas;
        std::map<std::string, std::string> separados;  // arquivos_N (none: no folder)
        std::vector<std::string> no_csv, justificado;
        std::vector<Lacuna> real;
    } casos[] = {
        {"lacuna simples", {"1", "2", "4"}, {}, numeros({1, 2, 4}), {}, {{3, 3}}},
        {"lacuna justificada",
         {"1", "2", "4"},
         {{"certidao_3_N.txt", "<<<MATRICULA 3>>>\ntexto"}},
         numeros({1, 2, 4}),
         numeros({3}),
         {}},
        {"justificado alem da faixa estende",
         {"10", "11", "12"},
         {{"certidao_15_N.txt", "<<<MATRICULA 15>>>"}},
         numeros({10, 11, 12}),
         numeros({15}),
         {{13, 14}}},
        {"separado que tambem esta no CSV",
         {"1", "2", "3"},
         {{"certidao_2_N.txt", "<<<MATRICULA 2>>>"}},
         numeros({1, 2, 3}),
         {},
         {}},
        {"duplicados contam uma vez", {"5", "5", "6"}, {}, numeros({5, 6}), {}, {}},
        {"celulas sem numero utilizavel",
         {"26V", "TERMO 27", "0", "", "s/n", "000028"},
         {},
         numeros({26, 27, 28}),
         {},
         {}},
        {"numeros alem de 64 bits ficam",
         {"18446744073709551614", "18446744073709551617", "0018446744073709551618V"},
         {{"certidao_N.txt", "<<<MATRICULA 18446744073709551616>>>"}},
         {"18446744073709551614", "18446744073709551617", "18446744073709551618"},
         {"18446744073709551616"},
         {{MAXIMO, MAXIMO}}},
        {"um so numero", {"7", "7"}, {}, numeros({7}), {}, {}},
        {"anulado conta como lacuna", {"1", "SEM EFEITO", "3"}, {}, numeros({1, 3}), {}, {{2, 2}}},
        {"anulado com separado",
         {"1", "SEM EFEITO", "3"},
         {{"x_N.txt", "<<<MATRICULA 2>>>"}},
         numeros({1, 3}),
         numeros({2}),
         {}},
        {"termo do separado sem numero nao justifica",
         {"1", "3"},
         {{"x_N.txt", "<<<MATRICULA s/n>>>"}},
         numeros({1, 3}),
         {},
         {{2, 2}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove_all(arquivos_n());
        for (const auto& [nome, conteudo] : c.separados)
            separar(nome, conteudo);
        const ResultadoAuditoria r = auditar(c.celulas);
        EXPECT_EQ(r.erro, "");
        EXPECT_EQ(r.termos_no_csv, c.no_csv);
        EXPECT_EQ(r.faltando_justificado, c.justificado);
        EXPECT_EQ(r.faltando_real, c.real);
        EXPECT_EQ(r.separados.size(), c.separados.size());
        EXPECT_EQ(r.arquivos_n_consultados, c.separados.size());
    }
}

TEST_F(Auditoria, CelulaMalLidaMuitoLongeViraUmaSoFaixa) {
    std::vector<std::string> celulas;
    for (int i = 1; i <= 300; ++i)
        celulas.push_back(std::to_string(i));
    celulas.push_back("19580312");
    ResultadoAuditoria r = auditar(celulas);
    EXPECT_THAT(r.faltando_real, ElementsAre(Lacuna{301, 19580311}));
    EXPECT_EQ(total_faltando(r), 19580011u);
    EXPECT_EQ(r.termos_no_csv.size(), 301u);

    r = auditar({"1", "99999999999999999999999"});  // the widest range costs the same
    EXPECT_THAT(r.faltando_real, ElementsAre(Lacuna{2, MUITO_ALEM.antecessor()}));
    EXPECT_EQ(r.termos_no_csv, (std::vector<std::string>{"1", "99999999999999999999999"}));
}

TEST_F(Auditoria, SemNadaParaAuditarDaErroENadaMais) {
    const std::string erro = "CSV nao encontrado, vazio, ou sem a coluna 'TERMO' com valores utilizaveis.";
    const struct {
        std::string nome;
        std::optional<std::string> conteudo;  // nullopt: no file
    } casos[] = {
        {"inexistente", std::nullopt},
        {"vazio", ""},
        {"so BOM", "\xEF\xBB\xBF"},
        {"so cabecalho", "Arquivo;TERMO\r\n"},
        {"sem a coluna", "Arquivo;Termo\r\na.txt;1\r\n"},
        {"virgula no lugar de ponto e virgula", "Arquivo,TERMO\r\na.txt,1\r\nb.txt,2\r\n"},
        {"sem numero utilizavel", "Arquivo;TERMO\r\na.txt;s/n\r\nb.txt;0\r\nc.txt;\r\n"},
        {"linhas curtas", "Arquivo;Nome;TERMO\r\na.txt\r\nb.txt;x\r\n"},
    };
    separar("certidao_3_N.txt", "<<<MATRICULA 3>>>");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove(csv());
        if (c.conteudo) teste::gravar(csv(), *c.conteudo);
        const ResultadoAuditoria r = auditar_sequencia_termos(csv(), arquivos_n());
        EXPECT_EQ(r.erro, erro);
        EXPECT_THAT(r.termos_no_csv, IsEmpty());
        EXPECT_THAT(r.separados, IsEmpty());
        EXPECT_EQ(r.arquivos_n_consultados, 0u);
        EXPECT_THAT(r.faltando_real, IsEmpty());
        EXPECT_THAT(r.campos_ausentes, IsEmpty());
        EXPECT_EQ(r.tipo, "");
    }
    teste::gravar(csv(), "Arquivo;Termo\r\na.txt;1\r\n");
    EXPECT_EQ(auditar_sequencia_termos(csv(), arquivos_n(), "Coluna X").erro,
              "CSV nao encontrado, vazio, ou sem a coluna 'Coluna X' com valores utilizaveis.");
}

TEST_F(Auditoria, LinhasComMaisOuMenosCelulasSaoLidas) {
    teste::gravar(csv(), "Arquivo;TERMO;NOME\r\na.txt;1;Ana;sobra;sobra\r\nb.txt;3\r\n");
    const ResultadoAuditoria r = auditar_sequencia_termos(csv(), arquivos_n());
    EXPECT_EQ(r.termos_no_csv, numeros({1, 3}));
    ASSERT_EQ(r.campos_ausentes.size(), 1u);  // the short row lacks NOME
    EXPECT_EQ(r.campos_ausentes[0].termo, "3");
    EXPECT_THAT(r.campos_ausentes[0].campos, ElementsAre("NOME"));
}

TEST_F(Auditoria, CsvIlegivelVaiParaQuemChamou) {
    teste::gravar(csv(), "Arquivo;TERMO\r\na.txt;1\r\nb\xe7.txt;2\r\n");
    EXPECT_THROW(auditar_sequencia_termos(csv(), arquivos_n()), base::ErroDecodificacao);
    // A quote that never closes would swallow every later row: not audited as complete.
    teste::gravar(csv(), "Arquivo;TERMO\r\na.txt;1\r\n\"b.txt;2\r\nc.txt;3\r\n");
    EXPECT_THROW(auditar_sequencia_termos(csv(), arquivos_n()), base::ErroCsvMalformado);
    std::filesystem::remove(csv());
    std::filesystem::create_directory(csv());
    EXPECT_THROW(auditar_sequencia_termos(csv(), arquivos_n()), std::runtime_error);
}

TEST_F(Auditoria, DescreveOsSeparadosEmOrdemDeNome) {
    const std::string longa =
        "Aos vinte dias do mês de março de mil novecentos e cinquenta, neste cartório, compareceram "
        "os noivos";
    separar("certidao_3_N.txt",
            "<<<MATRICULA 3>>>\r\n<<< folha  2V >>>\r\n<<<LIVRO 31>>> <<<MATRICULA 99>>>\r\n\r\n  " + longa +
                "  \r\nsegunda linha");
    separar("Certidao_323_N_2.txt", "<<<MATRICULA123>>>\n<<<FOLHA 12>>>\n  <<<INICIO_MARGEM>>>\nTexto da margem");
    separar("certidao_N.txt", "\xEF\xBB\xBFso texto \xff sem marcadores");
    separar("b.TXT", "<<<MATRICULA 000125>>>\n<<<FOLHA >>>\n");
    separar("certidoes_faltando_dados.csv", "Arquivo;TERMO\r\n");
    separar("notas.md", "<<<MATRICULA 7>>>");
    std::filesystem::create_directory(arquivos_n() / "pasta.txt");
    std::filesystem::create_symlink(arquivos_n() / "nao-existe", arquivos_n() / "quebrado.txt");

    const std::vector<Separado> s = _descrever_arquivos_n(arquivos_n(), "nome do noivo");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], (Separado{"b.TXT", "000125", "", "", "nome do noivo nao encontrado no texto transcrito", "", "",
                              "folha ? — o registro pode continuar na face seguinte: confira se essa foto esta no "
                              "lote; se estiver ilegivel, preencha manualmente."}));
    EXPECT_EQ(s[1],
              (Separado{"Certidao_323_N_2.txt", "", "12", "",
                        "numero do termo nao identificado com seguranca na margem (digitos lidos: 323)", "",
                        "Texto da margem", "folha 12 — localize pelo inicio do texto e confira o numero na margem."}));
    EXPECT_EQ(s[2],
              (Separado{"certidao_3_N.txt", "3", "2V", "31", "nome do noivo nao encontrado no texto transcrito", "",
                        "Aos vinte dias do mês de março de mil novecentos e cinquenta, neste cartório, compareceram",
                        "folha 2V — o registro pode continuar na face seguinte (3): confira se essa foto esta "
                        "no lote; se estiver ilegivel, preencha manualmente."}));
    EXPECT_EQ(s[3], (Separado{"certidao_N.txt", "", "", "", "numero do termo nao identificado com seguranca na margem",
                              "", "so texto \uFFFD sem marcadores",
                              "folha ? — localize pelo inicio do texto e confira o numero na margem."}));
    EXPECT_EQ(base::comprimento(s[2].inicio), 90u);
}

TEST_F(Auditoria, ArquivoIlegivelEntraComCamposVazios) {
    std::filesystem::create_directories(arquivos_n());
    // A regular file whose read fails: far larger than any record file (sparse, nothing written).
    teste::gravar(arquivos_n() / "ilegivel.txt", "<<<MATRICULA 5>>>\n");
    std::filesystem::resize_file(arquivos_n() / "ilegivel.txt", std::uintmax_t{1} << 30);
    const std::vector<Separado> s = _descrever_arquivos_n(arquivos_n(), "nome do noivo");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].arquivo, "ilegivel.txt");
    EXPECT_EQ(s[0].termo, "");
    EXPECT_EQ(s[0].inicio, "");
    EXPECT_EQ(s[0].motivo, "numero do termo nao identificado com seguranca na margem");
}

TEST_F(Auditoria, PastaAusenteOuQueEArquivoNaoTemSeparados) {
    EXPECT_THAT(_descrever_arquivos_n(arquivos_n(), "x"), IsEmpty());
    teste::gravar(arquivos_n(), "sou um arquivo");
    EXPECT_THAT(_descrever_arquivos_n(arquivos_n(), "x"), IsEmpty());
}

TEST_F(Auditoria, ArquivoDeMotivosPrevalece) {
    separar("certidao_N.txt", "<<<FOLHA 4>>>\ntexto");
    separar("certidao_323_N.txt", "<<<MATRICULA 323>>>\n<<<FOLHA 8V>>>\n<<<LIVRO 2>>>\ntexto");
    separar("certidao_9_N.txt", "<<<MATRICULA 9>>>\n<<<FOLHA 3>>>");
    escrever_csv(arquivos_n() / ARQ_MOTIVOS, {"Arquivo_N", "Termo", "Folha", "Livro", "Motivo", "Campos_faltando"},
                 {{" certidao_N.txt , certidao_323_N.txt,,", "77", "9", "", "ilegivel na margem", "NOME, SEXO"},
                  {"certidao_323_N.txt", " ", "", "5", "", ""}});
    const std::vector<Separado> s = _descrever_arquivos_n(arquivos_n(), "nome do registrado");
    ASSERT_EQ(s.size(), 3u);                        // the reasons file itself is no record
    EXPECT_EQ(s[0].arquivo, "certidao_323_N.txt");  // the later row wins: only the book changes
    EXPECT_EQ(s[0].termo, "323");
    EXPECT_EQ(s[0].folha, "8V");
    EXPECT_EQ(s[0].livro, "5");
    EXPECT_EQ(s[0].motivo, "nome do registrado nao encontrado no texto transcrito");
    EXPECT_EQ(s[1].arquivo, "certidao_9_N.txt");
    EXPECT_EQ(s[1].motivo, "nome do registrado nao encontrado no texto transcrito");
    EXPECT_EQ(s[2].arquivo, "certidao_N.txt");
    EXPECT_EQ(s[2].termo, "77");
    EXPECT_EQ(s[2].folha, "9");
    EXPECT_EQ(s[2].motivo, "ilegivel na margem");
    EXPECT_EQ(s[2].faltando, "NOME, SEXO");
    EXPECT_THAT(s[2].procurar, testing::StartsWith("folha 9 — o registro pode continuar na face seguinte (9V):"));
}

TEST_F(Auditoria, ArquivoDeMotivosIncompletoOuIlegivel) {
    separar("certidao_N.txt", "<<<FOLHA 4>>>\ntexto");
    // Missing columns: only the reason is taken; a missing Arquivo_N column maps nothing.
    teste::gravar(arquivos_n() / ARQ_MOTIVOS, "Arquivo_N;Motivo\r\ncertidao_N.txt;rasurado\r\n");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].motivo, "rasurado");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].folha, "4");
    teste::gravar(arquivos_n() / ARQ_MOTIVOS, "Arquivo;Motivo\r\ncertidao_N.txt;rasurado\r\n");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].motivo,
              "numero do termo nao identificado com seguranca na margem");
    teste::gravar(arquivos_n() / ARQ_MOTIVOS, "Arquivo_N;Motivo\r\ncertidao_N.txt;ras\xffurado\r\n");
    EXPECT_EQ(_descrever_arquivos_n(arquivos_n(), "x")[0].motivo,
              "numero do termo nao identificado com seguranca na margem");
}

TEST_F(Auditoria, NuncaEscreveNada) {
    separar("certidao_3_N.txt", "<<<MATRICULA 3>>>");
    escrever_csv(arquivos_n() / ARQ_MOTIVOS, {"Arquivo_N", "Motivo"}, {{"certidao_3_N.txt", "x"}});
    escrever_csv(csv(), {"Arquivo", "TERMO", "NOME", "DATA REGISTRO"},
                 {{"a.txt", "1", "", "01/01/1950"}, {"b.txt", "5", "Ana", "1990"}});
    const auto retrato = [&] {
        std::map<std::string, std::string> r;
        for (const auto& e : std::filesystem::recursive_directory_iterator(pasta_.caminho()))
            r[e.path().string()] = e.is_regular_file() ? teste::ler(e.path()) : "";
        return r;
    };
    const auto antes = retrato();
    const ResultadoAuditoria r = auditar_sequencia_termos(csv(), arquivos_n());
    EXPECT_FALSE(r.faltando_real.empty());
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Auditoria, CelulasEnormesSaoCitadasCortadas) {
    // A 2 MB misread cell: the result (and so the report) quotes 200 code points of it.
    const std::string enorme = "  " + std::string(2'000'000, 'x') + "  ";
    const std::string citada = std::string(MAX_CHARS_CELULA_CITADA - 1, 'x') + "…";
    escrever_csv(csv(), {"Arquivo", "TERMO", "NOME", "DATA REGISTRO"},
                 {{enorme, "1", "", "1950"},
                  {"b.txt", "2", "B", "1950"},
                  {"c.txt", "3" + enorme, "C", enorme + " 1905"},
                  {"d.txt", "4", "D", "1950"}});
    const ResultadoAuditoria r = auditar_sequencia_termos(csv(), arquivos_n());
    ASSERT_EQ(r.campos_ausentes.size(), 1u);
    EXPECT_EQ(r.campos_ausentes[0].arquivo, citada);
    ASSERT_EQ(r.datas_discrepantes.size(), 1u);
    EXPECT_EQ(r.datas_discrepantes[0].termo, "3  " + std::string(MAX_CHARS_CELULA_CITADA - 4, 'x') + "…");
    EXPECT_EQ(r.datas_discrepantes[0].data, citada);
    EXPECT_EQ(r.datas_discrepantes[0].ano, 1905);
    EXPECT_EQ(base::comprimento(cortar_citacao(std::string(MAX_CHARS_CELULA_CITADA, 'y'))), MAX_CHARS_CELULA_CITADA);
    EXPECT_EQ(celula_citada("  curta \t"), "curta");
}

// --- content audit ---

base::TabelaCsv tabela(const std::vector<std::string>& cabecalho, const Linhas& linhas) {
    base::TabelaCsv t;
    t.cabecalho = cabecalho;
    for (const auto& celulas : linhas) {
        base::LinhaCsv m;
        for (std::size_t i = 0; i < celulas.size(); ++i)
            m[cabecalho[i]] = celulas[i];
        t.linhas.push_back(std::move(m));
    }
    return t;
}

// The sample book's 3230: its record file is in the CSV as an error row. That
// is an extraction error of the file, not a missing number.
TEST_F(Auditoria, LinhaDeErroEErroDeExtracaoNaoTermoAusente) {
    escrever_csv(csv(), {"Arquivo", "Termo", "Nome_Noivo_Solteiro"},
                 {{"certidao_3229.txt", "3229", "Antonio"},
                  {"certidao_3230.txt", "", ""},
                  {"certidao_3231.txt", "3231", "Olavo"},
                  {"certidao_3234.txt (+1 parte(s))", "", ""},
                  {"notas.txt", "", ""},
                  {"certidao_3235.txt", "3235", ""}});
    const ResultadoAuditoria r = auditar_sequencia_termos(csv(), arquivos_n(), "Termo");
    EXPECT_EQ(r.erros_extracao,
              (std::vector<ErroExtracao>{
                  {"3230", "certidao_3230.txt"}, {"3234", "certidao_3234.txt (+1 parte(s))"}, {"", "notas.txt"}}));
    // 3230 and 3234 are known: only 3232 and 3233 are missing.
    EXPECT_THAT(r.faltando_real, ElementsAre(Lacuna{3232, 3233}));
    // The error rows are not missing-field records too; the row with a name left empty is.
    ASSERT_EQ(r.campos_ausentes.size(), 1u);
    EXPECT_EQ(r.campos_ausentes[0].arquivo, "certidao_3235.txt");
}

TEST_F(Auditoria, CsvParcialListaAsNaoProcessadasNuncaComoAusentes) {
    escrever_csv(csv(), {"Arquivo", "TERMO"}, {{"certidao_1.txt", "1"}, {"certidao_2.txt", "2"}});
    const ResultadoAuditoria r =
        auditar_sequencia_termos(csv(), arquivos_n(), "TERMO", {"certidao_3.txt", "certidao_5.txt", "outro.txt"});
    EXPECT_TRUE(r.parcial());
    EXPECT_EQ(r.nao_processadas,
              (std::vector<NaoProcessada>{{"3", "certidao_3.txt"}, {"5", "certidao_5.txt"}, {"", "outro.txt"}}));
    EXPECT_THAT(r.faltando_real, ElementsAre(Lacuna{4, 4}));  // 5 extends the range; 3 is not missing
    // Said even when there is nothing to audit.
    escrever_csv(csv(), {"Arquivo", "TERMO"}, {});
    const ResultadoAuditoria vazio = auditar_sequencia_termos(csv(), arquivos_n(), "TERMO", {"certidao_1.txt"});
    EXPECT_FALSE(vazio.erro.empty());
    EXPECT_TRUE(vazio.parcial());
    EXPECT_FALSE(auditar_sequencia_termos(csv(), arquivos_n(), "TERMO").parcial());
}

TEST(TermoDoArquivo, NomesDaEtapa2) {
    EXPECT_EQ(termo_do_arquivo("certidao_3230.txt"), Termo(3230));
    EXPECT_EQ(termo_do_arquivo(" CERTIDAO_0125.TXT "), Termo(125));
    EXPECT_EQ(termo_do_arquivo("certidao_3227.txt (+2 parte(s))"), Termo(3227));
    for (const char* outro : {"certidao_32_N.txt", "certidao_N.txt", "notas.txt", "certidao_3230.txt x"})
        EXPECT_FALSE(termo_do_arquivo(outro)) << outro;
}

TEST(ConteudoCsv, CamposEsperadosVaziosPorTipo) {
    const struct {
        std::string nome, tipo;
        std::vector<std::string> cabecalho;
        Linhas linhas;
        std::vector<CampoAusente> ausentes;
    } casos[] = {
        {"casamento: todos esperados",
         "casamento",
         {"Arquivo", "Termo", "Nome_Noivo_Solteiro", "Novo_Nome_Noivo", "Data_Casamento"},
         {{" a.txt ", " 1 ", "JOAO", "", "01/01/1950"}, {"b.txt", "2", "JOSE", "JOSE", " \t"}},
         {{"1", "a.txt", {"Novo_Nome_Noivo"}}, {"2", "b.txt", {"Data_Casamento"}}}},
        {"obito: filiacoes e indigente podem ficar vazios",
         "obito",
         {"Arquivo", "TERMO", "NOME DO OBITUADO", "FILIAÇÃO 1", "FILIAÇÃO 2", "INDIGENTE", "COR DA PELE"},
         {{"a.txt", "1", "ANA", "", "", "", "PARDA"}, {"b.txt", "2", "", "", "", "", ""}},
         {{"2", "b.txt", {"NOME DO OBITUADO", "COR DA PELE"}}}},
        {"nascimento: filiacao 1 vazia conta",
         "nascimento",
         {"Arquivo", "TERMO", "NOME", "FILIAÇÃO 1"},
         {{"a.txt", "1", "ANA", ""}},
         {{"1", "a.txt", {"FILIAÇÃO 1"}}}},
        {"sem tipo: todas menos Arquivo",
         "",
         {"Arquivo", "TERMO", "Outra", ""},
         {{"", "1", ""}, {"b.txt", "", "x"}},
         {{"1", "", {"Outra"}}, {"", "b.txt", {"TERMO"}}}},
        {"ordem de auditoria: numeros, depois os sem numero",
         "nascimento",
         {"Arquivo", "TERMO", "NOME"},
         // d.txt, every field empty, is an error row: an extraction error, not a missing-field record.
         {{"c.txt", "SEM EFEITO", ""}, {"b.txt", "3", ""}, {"a.txt", "1", ""}, {"d.txt", "", ""}, {"e.txt", "1", ""}},
         {{"1", "a.txt", {"NOME"}},
          {"1", "e.txt", {"NOME"}},
          {"3", "b.txt", {"NOME"}},
          {"SEM EFEITO", "c.txt", {"NOME"}}}},
        {"so a coluna Arquivo exata nomeia o arquivo",
         "nascimento",
         {"arquivo", "TERMO", "NOME"},
         {{"a.txt", "1", ""}},
         {{"1", "", {"NOME"}}}},
        {"celula ausente (linha curta) conta como vazia",
         "nascimento",
         {"Arquivo", "TERMO", "NOME"},
         {{"a.txt", "1"}},
         {{"1", "a.txt", {"NOME"}}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const ConteudoCsv r = _auditar_conteudo_csv(tabela(c.cabecalho, c.linhas), c.cabecalho[1]);
        EXPECT_EQ(r.tipo, c.tipo);
        EXPECT_EQ(r.campos_ausentes, c.ausentes);
    }
}

// Rows numbered 1, 2, ... with the given date cells.
std::vector<DataDiscrepante> discrepancias(const std::vector<std::string>& datas) {
    Linhas linhas;
    for (std::size_t i = 0; i < datas.size(); ++i)
        linhas.push_back({"t" + std::to_string(i + 1) + ".txt", std::to_string(i + 1), datas[i]});
    return _auditar_conteudo_csv(tabela({"Arquivo", "TERMO", "DATA REGISTRO"}, linhas), "TERMO").datas_discrepantes;
}

TEST(ConteudoCsv, DatasLongeDosVizinhos) {
    const struct {
        std::string nome;
        std::vector<std::string> datas;
        std::vector<DataDiscrepante> esperado;
    } casos[] = {
        {"1905 entre 1950, 1950, 1951",
         {"01/01/1950", "1950", "1905-03-02", "10 de maio de 1951"},
         {{"3", "t3.txt", "DATA REGISTRO", "1905-03-02", 1905, 1950, 45}}},
        {"diferenca de exatamente 10 nao conta", {"1950", "1950", "1940", "1950"}, {}},
        {"diferenca de 11 conta",
         {"1950", "1950", "1939", "1950"},
         {{"3", "t3.txt", "DATA REGISTRO", "1939", 1939, 1950, 11}}},
        {"so um vizinho com ano", {"1950", "1900", "", ""}, {}},
        {"vizinhos todos diferentes", {"1950", "1951", "1900", "1952", "1953"}, {}},
        {"janela de 3 posicoes, vizinhos sem ano nao contam", {"1800", "1800", "", "", "", "1950", "1950", "1950"}, {}},
        {"so conta ano de 4 digitos isolado",
         {"12345", "1950", "1950", "19/3/51 1990"},
         {{"4", "t4.txt", "DATA REGISTRO", "19/3/51 1990", 1990, 1950, 40}}},
        // Ties between equally frequent years: the one nearest to the row's own year.
        // Only the middle row sees both pairs.
        {"empate: o mais proximo do proprio ano", {"1900", "1900", "", "1955", "", "1960", "1960"}, {}},
        {"empate: o mais proximo, ainda longe",
         {"1900", "1900", "", "1980", "", "1960", "1960"},
         {{"4", "t4.txt", "DATA REGISTRO", "1980", 1980, 1960, 20}}},
        {"empate a mesma distancia: o ano anterior",
         {"1900", "1900", "", "1930", "", "1960", "1960"},
         {{"4", "t4.txt", "DATA REGISTRO", "1930", 1930, 1900, 30}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(discrepancias(c.datas), c.esperado);
    }
}

TEST(ConteudoCsv, ColunasDeDataPorColunaEDepoisPorLinha) {
    const base::TabelaCsv t = tabela({"Arquivo", "Termo", "Data_Registro", "Nome_Noivo_Solteiro", " data_casamento"},
                                     {{"a", "4", "1950", "X", "1950"},
                                      {"b", "2", "1950", "X", "1990"},
                                      {"c", "3", "1990", "X", "1950"},
                                      {"d", "1", "1950", "X", "1950"}});
    const ConteudoCsv r = _auditar_conteudo_csv(t, "Termo");
    ASSERT_EQ(r.datas_discrepantes.size(), 2u);
    EXPECT_EQ(r.datas_discrepantes[0].coluna, "Data_Registro");
    EXPECT_EQ(r.datas_discrepantes[0].termo, "3");
    EXPECT_EQ(r.datas_discrepantes[1].coluna, " data_casamento");
    EXPECT_EQ(r.datas_discrepantes[1].termo, "2");
}

}  // namespace
}  // namespace certidoes::auditoria_termos
