#include "busca/nomes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::busca {
namespace {

using testing::ElementsAre;

// The one word of a name (the test's names are single words).
PalavraNome palavra(std::string_view nome) {
    const auto p = palavras_de(nome);
    EXPECT_EQ(p.size(), 1u) << nome;
    return p.empty() ? PalavraNome{} : p.front();
}

struct CasoQualidade {
    const char* digitado;
    const char* escrito;
    std::optional<Qualidade> esperada;
};

void verificar_qualidades(const std::vector<CasoQualidade>& casos) {
    for (const CasoQualidade& c : casos) {
        SCOPED_TRACE(std::string(c.digitado) + " / " + c.escrito);
        EXPECT_EQ(comparar(palavra(c.digitado), palavra(c.escrito)), c.esperada);
    }
}

TEST(Nomes, GrafiasAntigasTemAMesmaChave) {
    struct Par {
        const char* a;
        const char* b;
    };
    for (const Par& p : std::vector<Par>{
             {"Baptista", "Batista"},   {"Luiz", "Luís"},           {"Joanna", "Joana"},
             {"Anna", "Ana"},           {"Theodoro", "Teodoro"},    {"Philomena", "Filomena"},
             {"Sylvia", "Silvia"},      {"Thereza", "Teresa"},      {"Souza", "Sousa"},
             {"Izabel", "Isabel"},      {"Ysabel", "Isabel"},       {"Helena", "Elena"},
             {"Hilda", "Ilda"},         {"Conceição", "Conseição"}, {"Nascimento", "Nacimento"},
             {"Assumpção", "Assunção"}, {"Gonçalves", "Gonsalves"}, {"Victor", "Vitor"},
             {"Octavio", "Otávio"},     {"Benedicto", "Benedito"},  {"Ignez", "Inês"},
             {"Ignacio", "Inácio"},     {"Christina", "Cristina"},  {"Chico", "Xico"},
             {"Walter", "Valter"},      {"Geraldo", "Jeraldo"},     {"Guilherme", "Guilerme"},
             {"Quitéria", "Kitéria"},   {"Joaquim", "Joaquin"},     {"Estevam", "Estevão"},
             {"Manoel", "Manuel"},      {"Mattos", "Matos"},        {"Raphael", "Rafael"},
             {"Bemvindo", "Benvindo"},  {"Jayme", "Jaime"},         {"Cecília", "Sesília"},
             {"Thomaz", "Tomás"},       {"LUIZ", "luiz"},
         }) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_FALSE(chave_fonetica(p.a).empty());
        EXPECT_EQ(chave_fonetica(p.a), chave_fonetica(p.b));
    }
}

TEST(Nomes, NomesDiferentesTemChavesDiferentes) {
    struct Par {
        const char* a;
        const char* b;
    };
    for (const Par& p : std::vector<Par>{
             {"Maria", "Mario"},
             {"João", "Joana"},
             {"Paulo", "Paula"},
             {"Antônio", "Antônia"},
             {"José", "Josefa"},
             {"Silva", "Silveira"},
             {"Luiz", "Luiza"},
             {"Pereira", "Ferreira"},
             {"Rosa", "Rosália"},
             {"Ana", "Anita"},
             {"Francisco", "Francisca"},
             {"Franco", "Francisco"},
             {"Costa", "Gosta"},
             {"Bento", "Vento"},
             {"Campos", "Canos"},
             {"Marta", "Maria"},
         }) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_NE(chave_fonetica(p.a), chave_fonetica(p.b));
    }
}

TEST(Nomes, AbreviaturasDeNomesDeBatismo) {
    verificar_qualidades({
        {"Maria", "Ma.", Qualidade::fonetico},
        {"Maria", "Mª", Qualidade::fonetico},
        {"Ma.", "Maria", Qualidade::fonetico},
        {"João", "Jo.", Qualidade::fonetico},
        {"Antonio", "Anto.", Qualidade::fonetico},
        {"Antônio", "Antº", Qualidade::fonetico},
        {"Francisco", "Franco.", Qualidade::fonetico},
        {"Francisco", "Frcº", Qualidade::fonetico},
        {"Joaquim", "Joaqm.", Qualidade::fonetico},
        {"Manuel", "Mel.", Qualidade::fonetico},
        {"Ma.", "Ma.", Qualidade::exato},
        // A surname is not an abbreviation: without the period, Franco is Franco.
        {"Francisco", "Franco", std::nullopt},
        {"Maria", "Mo.", std::nullopt},
        {"Manoel", "Ma.", std::nullopt},
    });
    EXPECT_EQ(expandir_abreviatura("ma"), "Maria");
    EXPECT_EQ(expandir_abreviatura("franco"), "Francisco");
    EXPECT_EQ(expandir_abreviatura("alexe"), "Alexandre");
    EXPECT_EQ(expandir_abreviatura("vte"), "Vicente");
    EXPECT_EQ(expandir_abreviatura("maria"), std::nullopt);
}

TEST(Nomes, QualidadeDaComparacao) {
    verificar_qualidades({
        {"José", "José", Qualidade::exato},
        {"JOSÉ", "josé", Qualidade::exato},
        {"Jose", "José", Qualidade::sem_acento},
        {"José", "Jose", Qualidade::sem_acento},
        {"Franca", "França", Qualidade::sem_acento},
        {"Batista", "Baptista", Qualidade::fonetico},
        {"Luis", "Luiz", Qualidade::fonetico},
        {"Bat", "Baptista", Qualidade::prefixo},  // by the keys
        {"Bap", "Baptista", Qualidade::prefixo},
        {"Jos", "José", Qualidade::prefixo},
        {"Luiz", "Luiza", Qualidade::prefixo},
        {"Baptista", "Bat", std::nullopt},
        {"Maria", "Mario", std::nullopt},
        {"Pedro", "Paulo", std::nullopt},
    });
}

TEST(Nomes, PalavrasDeUmNome) {
    const auto sem_acento = [](std::string_view nome) {
        std::vector<std::string> r;
        for (const PalavraNome& p : palavras_de(nome))
            r.push_back(p.sem_acento);
        return r;
    };
    EXPECT_THAT(sem_acento("José da Silva e Souza"), ElementsAre("jose", "silva", "souza"));
    EXPECT_THAT(sem_acento("Maria D'Ávila dos Santos-Pereira"), ElementsAre("maria", "avila", "santos", "pereira"));
    EXPECT_THAT(sem_acento("  Ma.Joana\t(3º filho) 1934 "), ElementsAre("ma", "joana", "filho"));
    EXPECT_THAT(sem_acento("de"), ElementsAre("de"));  // only particles: they stay
    EXPECT_THAT(sem_acento(""), ElementsAre());
    EXPECT_THAT(sem_acento("\"*-() NEAR"), ElementsAre("near"));
    EXPECT_THAT(sem_acento("Jose\xCC\x81 \xFF"), ElementsAre("jose"));  // a decomposed accent, a bad byte
    const PalavraNome ma = palavras_de("Ma.").front();
    EXPECT_EQ(ma.exata, "ma");
    EXPECT_THAT(ma.chaves, ElementsAre("ma", "maria"));
}

TEST(Nomes, TextoIndexadoVoltaComoFoiEscrito) {
    const std::vector<std::string> nomes = {"José Baptista", "", "Ma. da Conceição"};
    const auto colunas = ler_texto_indexado(texto_indexado(nomes));
    ASSERT_EQ(colunas.size(), 3u);
    EXPECT_EQ(colunas[0], palavras_de(nomes[0]));
    EXPECT_TRUE(colunas[1].empty());
    EXPECT_EQ(colunas[2], palavras_de(nomes[2]));
    EXPECT_EQ(texto_indexado({"Ana"}), "ana 9ana");
}

TEST(Nomes, ConsultaSoTemTokensCitados) {
    EXPECT_EQ(consulta_fts(palavras_de("Jose"), Qualidade::exato), "(\"jose\")");
    EXPECT_EQ(consulta_fts(palavras_de("Jose Batista"), Qualidade::sem_acento),
              "(\"jose\" OR \"7jose\") AND (\"batista\" OR \"7batista\")");
    EXPECT_EQ(consulta_fts(palavras_de("Bap"), Qualidade::prefixo), "(\"bap\"* OR \"7bap\"* OR \"9bap\"*)");
    EXPECT_EQ(consulta_fts(palavras_de("\" OR * NEAR(a b) -x"), Qualidade::sem_acento),
              "(\"or\" OR \"7or\") AND (\"near\" OR \"7near\") AND (\"a\" OR \"7a\") AND (\"b\" OR \"7b\") AND "
              "(\"x\" OR \"7x\")");
    EXPECT_EQ(consulta_fts({}, Qualidade::prefixo), "");
}

}  // namespace
}  // namespace certidoes::busca
