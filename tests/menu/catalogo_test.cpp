#include "menu/catalogo.h"

#include "apoio/apoio.h"
#include "apoio/treinamento.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace certidoes::menu {
namespace {

using nlohmann::json;

// One line per program: "categoria: nome|app|arquivo|icone|descricao|[args]|disponivel".
std::string resumo(const Configuracao& c) {
    std::string r = c.erro;
    for (const auto& cat : c.categorias)
        for (const auto& p : cat.programas)
            r += fmt::format("{}{}: {}|{}|{}|{}|{}|{}|{}", r.empty() ? "" : "\n", cat.nome, p.nome, p.app, p.arquivo,
                             p.icone, p.descricao, p.argumentos, p.disponivel ? "sim" : "nao");
    return r;
}

json categoria(json programas) {
    return json::array({{{"categoria", "Cat"}, {"programas", std::move(programas)}}});
}

TEST(Catalogo, EmbutidoTemTresProgramasInternosDisponiveis) {
    const Configuracao c = load_config();
    EXPECT_EQ(resumo(c),
              "Certidões — Extração para CSV: Certidão de Nascimento|nascimento||👶|"
              "Transcreve e extrai os dados do livro de nascimento para CSV|[]|sim\n"
              "Certidões — Extração para CSV: Certidão de Casamento|casamento||💍|"
              "Transcreve e extrai os dados do livro de casamento para CSV|[]|sim\n"
              "Certidões — Extração para CSV: Certidão de Óbito|obito||\U0001F56F|"
              "Transcreve e extrai os dados do livro de óbito para CSV|[]|sim");
}

TEST(Catalogo, RegrasDasChaves) {
    teste::PastaPrograma programa;
    const std::string sem_lista = "MENU_PROGRAMAS deve ser uma lista de categorias.";
    const std::string vazio = "Nenhuma categoria ou programa válido em MENU_PROGRAMAS.";
    struct Caso {
        const char* nome;
        json catalogo;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"objeto", json::object({{"categoria", "Cat"}}), sem_lista},
        {"texto", "x", sem_lista},
        {"nulo", nullptr, sem_lista},
        {"lista vazia", json::array(), vazio},
        {"categoria sem nome", json::array({{{"categoria", "  "}, {"programas", {{{"nome", "A"}, {"app", "obito"}}}}}}),
         vazio},
        {"nome de categoria numérico",
         json::array({{{"categoria", 7}, {"programas", {{{"nome", "A"}, {"app", "obito"}}}}}}), vazio},
        {"categoria sem lista", json::array({{{"categoria", "Cat"}, {"programas", "A"}}}), vazio},
        {"categoria que não é objeto", json::array({3, "Cat", nullptr}), vazio},
        {"categoria sem programa válido", categoria(json::array({{{"nome", "Sem destino"}}})), vazio},
        {"programas rejeitados",
         categoria(json::array({
             {{"nome", ""}, {"app", "obito"}},
             {{"nome", "   "}, {"app", "obito"}},
             {{"nome", 12}, {"app", "obito"}},
             {{"nome", "Oculto"}, {"app", "obito"}, {"oculto", true}},
             {{"nome", "Só nome"}, {"app", " "}, {"arquivo", ""}},
             {{"nome", "App numérico"}, {"app", 3}},
             "texto",
             42,
             {{"nome", "Fica"}, {"app", "obito"}, {"oculto", false}},
         })),
         "Cat: Fica|obito||📦||[]|sim"},
        {"oculto só vale como verdadeiro",
         categoria(json::array({{{"nome", "A"}, {"app", "obito"}, {"oculto", "sim"}}})), "Cat: A|obito||📦||[]|sim"},
        {"textos aparados e chave em minúsculas",
         categoria(json::array(
             {{{"nome", "  Casamento  "}, {"app", "  CaSaMeNto "}, {"icone", " 💍 "}, {"descricao", "  Livro  "}}})),
         "Cat: Casamento|casamento||💍|Livro|[]|sim"},
        {"app vence arquivo", categoria(json::array({{{"nome", "A"}, {"app", "obito"}, {"arquivo", "a.exe"}}})),
         "Cat: A|obito|a.exe|📦||[]|sim"},
        {"app desconhecido fica indisponível", categoria(json::array({{{"nome", "X"}, {"app", "xyz"}}})),
         "Cat: X|xyz||📦||[]|nao"},
        {"ícone vazio ou de outro tipo",
         categoria(json::array(
             {{{"nome", "A"}, {"app", "obito"}, {"icone", "  "}}, {{"nome", "B"}, {"app", "obito"}, {"icone", 5}}})),
         "Cat: A|obito||📦||[]|sim\nCat: B|obito||📦||[]|sim"},
        {"argumentos",
         categoria(json::array({
             {{"nome", "Texto"}, {"arquivo", "p.exe"}, {"argumentos", " --a b "}},
             {{"nome", "Lista"}, {"arquivo", "p.exe"}, {"argumentos", {"-x", "   ", " y ", 3, nullptr, true, ""}}},
             {{"nome", "Número"}, {"arquivo", "p.exe"}, {"argumentos", 5}},
             {{"nome", "Objeto"}, {"arquivo", "p.exe"}, {"argumentos", {{"a", 1}}}},
         })),
         "Cat: Texto||p.exe|📦||[\" --a b \"]|nao\n"
         "Cat: Lista||p.exe|📦||[\"-x\", \" y \", \"3\", \"true\"]|nao\n"
         "Cat: Número||p.exe|📦||[]|nao\n"
         "Cat: Objeto||p.exe|📦||[]|nao"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(resumo(load_config(c.catalogo)), c.esperado);
    }
}

TEST(Catalogo, ProgramaExternoDisponivelQuandoOArquivoEstaNaPasta) {
    teste::PastaPrograma programa;
    const json cat = categoria(json::array({{{"nome", "Ext"}, {"arquivo", "ferramentas/ext.exe"}}}));
    EXPECT_FALSE(load_config(cat).categorias[0].programas[0].disponivel);
    std::filesystem::create_directories(programa.caminho() / "ferramentas" / "ext.exe");
    EXPECT_FALSE(load_config(cat).categorias[0].programas[0].disponivel) << "uma pasta não é um programa";
    std::filesystem::remove(programa.caminho() / "ferramentas" / "ext.exe");
    teste::gravar(programa.caminho() / "ferramentas" / "ext.exe", "MZ");
    EXPECT_TRUE(load_config(cat).categorias[0].programas[0].disponivel);
    EXPECT_EQ(caminho_externo("ferramentas/ext.exe"), programa.caminho() / "ferramentas" / "ext.exe");
}

TEST(Catalogo, OrdemAlfabeticaEIndisponiveisOcultos) {
    teste::PastaPrograma programa;
    const json cat = categoria(json::array({
        {{"nome", "beta"}, {"app", "obito"}},
        {{"nome", "Alfa"}, {"arquivo", "falta.exe"}},
        {{"nome", "Gama"}, {"app", "casamento"}},
    }));
    EXPECT_EQ(resumo(load_config(cat, true, true)),
              "Cat: Alfa||falta.exe|📦||[]|nao\nCat: beta|obito||📦||[]|sim\nCat: Gama|casamento||📦||[]|sim");
    EXPECT_EQ(resumo(load_config(cat, false, false)), "Cat: beta|obito||📦||[]|sim\nCat: Gama|casamento||📦||[]|sim");
    EXPECT_EQ(load_config(categoria(json::array({{{"nome", "Alfa"}, {"arquivo", "falta.exe"}}})), false, false).erro,
              "Nenhuma categoria ou programa válido em MENU_PROGRAMAS.");
}

TEST(Catalogo, TextoDoStatus) {
    Programa ok, falta;
    ok.disponivel = true;
    EXPECT_EQ(texto_status({}), "Categorias: 0   |   Aplicações: 0   |   Status: Pronto");
    EXPECT_EQ(texto_status({{"X", {ok, ok, ok}}}), "Categorias: 1   |   Aplicações: 3   |   Status: Pronto");
    EXPECT_EQ(texto_status({{"X", {ok, falta}}, {"Y", {falta}}}),
              "Categorias: 2   |   Aplicações: 3   |   Status: 2 não instalado(s)");
}

TEST(Catalogo, IconeDeImagem) {
    for (const auto& [icone, imagem] : std::vector<std::pair<std::string, bool>>{
             {"img/a.png", true},
             {"A.JPG", true},
             {"x.jpeg", true},
             {"x.Gif", true},
             {"x.bmp", true},
             {"x.ico", true},
             {"👶", false},
             {"png", false},
             {"x.png.txt", false},
             {"", false},
         }) {
        SCOPED_TRACE(icone);
        EXPECT_EQ(is_image_icon(icone), imagem);
    }
}

// The training package counts as installed only with all of its files in place.
TEST(Catalogo, TreinamentoInstaladoSoComTudoNoLugar) {
    teste::PastaPrograma programa;
    teste::gravar(programa.caminho() / "cenario.json", "{}");
    EXPECT_FALSE(treinamento_instalado()) << "sem o pacote";
    struct Caso {
        const char* nome;
        std::function<void(const teste::TreinamentoInstalado&)> estragar;
        bool instalado;
    };
    const std::vector<Caso> casos = {
        {"completo", [](const auto&) {}, true},
        {"sem o simulador", [](const auto& t) { std::filesystem::remove(t.simulador()); }, false},
        {"simulador sem permissão de execução",
         [](const auto& t) { std::filesystem::permissions(t.simulador(), std::filesystem::perms::owner_read); }, false},
        {"livro sem fotos", [](const auto& t) { std::filesystem::remove(t.livro() / "1.jpg"); }, false},
        {"sem o cenário", [](const auto& t) { std::filesystem::remove(t.cenario()); }, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const teste::TreinamentoInstalado t("/bin/true", programa.caminho() / "cenario.json");
        c.estragar(t);
        const auto achado = treinamento_instalado();
        ASSERT_EQ(achado.has_value(), c.instalado);
        if (!achado) continue;
        EXPECT_EQ(achado->simulador, t.simulador());
        EXPECT_EQ(achado->livro, t.livro());
        EXPECT_EQ(achado->cenario, t.cenario());
    }
}

TEST(Catalogo, ComTreinamentoAcrescentaACategoriaDoTreinamento) {
    teste::PastaPrograma programa;
    EXPECT_EQ(com_treinamento(MENU_PROGRAMAS, false), MENU_PROGRAMAS);
    EXPECT_EQ(com_treinamento(json::object(), true), json::object()) << "um catálogo inválido fica como está";
    teste::gravar(programa.caminho() / "cenario.json", "{}");
    const teste::TreinamentoInstalado t("/bin/true", programa.caminho() / "cenario.json");
    const Configuracao c = load_config(com_treinamento(MENU_PROGRAMAS, true));
    ASSERT_EQ(c.categorias.size(), 2u);
    EXPECT_EQ(resumo({{c.categorias[1]}, ""}),
              "Treinamento: Modo de treinamento|treinamento||🎓|"
              "Um livro de exemplo, sem usar a chave nem gastar créditos|[]|sim");
}

}  // namespace
}  // namespace certidoes::menu
