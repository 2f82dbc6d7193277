// The search window, offscreen, over an archive of one book: the sample book
// as its ending report leaves it (both stages run by the batch runner against
// the stand-in server), indexed into an index of the test's own. Typing shows
// results, selecting shows the page and the text, the review window opens on
// the record, the results are exported; an archive without folders, an index
// not built yet, a book that is not there.

#include "janela_revisao_teste.h"

#include "apoio/leitor_xlsx.h"
#include "busca/janela_busca.h"
#include "busca/lista_resultados_widget.h"
#include "busca/resultados.h"
#include "revisao/visor_paginas_widget.h"

#include <gmock/gmock.h>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

// Fontconfig keeps its font caches to the end of the process: not our leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::busca {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class JanelaBuscaTeste : public revisao::teste_revisao::Revisao {
  protected:
    void SetUp() override {
        Revisao::SetUp();
        indexar_acervo();
    }
    // The archive's one folder is the book folder itself.
    fs::path acervo() const { return livro(); }
    fs::path indice() const { return pasta_.caminho() / "dados" / "acervo.sqlite"; }
    void indexar_acervo() const {
        OpcoesIndexacao o;
        o.indice = indice();
        indexar({acervo()}, o);
    }

    // Opens the window and waits until it has looked at the index.
    std::unique_ptr<JanelaBusca> abrir_busca() const {
        auto j = std::make_unique<JanelaBusca>(indice());
        j->resize(1280, 860);
        j->show();
        EXPECT_TRUE(ociosa(*j));
        return j;
    }
    static bool ociosa(const JanelaBusca& j) {
        return QTest::qWaitFor([&] { return !j.ocupada(); }, 30000);
    }
    static QLineEdit& campo(JanelaBusca& j, const char* nome = "campo") { return *j.findChild<QLineEdit*>(nome); }
    // Types as a clerk does (the search runs after the pause) and waits for the results.
    static bool digitar(JanelaBusca& j, const QString& texto, const char* nome = "campo") {
        campo(j, nome).clear();
        QTest::keyClicks(&campo(j, nome), texto);
        return ociosa(j);
    }
    static std::vector<std::string> coluna(JanelaBusca& j, int c) {
        std::vector<std::string> r;
        auto* lista = j.findChild<ListaResultados*>("resultados");
        for (int k = 0; k < lista->topLevelItemCount(); ++k)
            r.push_back(lista->topLevelItem(k)->text(c).toStdString());
        return r;
    }
    static std::string texto(JanelaBusca& j, const char* nome) {
        return j.findChild<QLabel*>(nome)->text().toStdString();
    }
    static bool selecionar_e_esperar(JanelaBusca& j, int linha) {
        QSignalSpy exibida(&j, &JanelaBusca::certidao_exibida);
        j.selecionar(linha);
        return QTest::qWaitFor([&] { return exibida.count() > 0; }, 30000);
    }
    static int pagina_do_detalhe(JanelaBusca& j) { return j.findChild<QStackedWidget*>("detalhe")->currentIndex(); }

    teste::VariavelAmbiente acervo_{"CERTIDOES_ACERVO", livro().string()};
    // Whatever uses the user's index uses one of the test's own.
    teste::VariavelAmbiente dados_{"XDG_DATA_HOME", (pasta_.caminho() / "xdg").string()};
};

// Typed as heard: the bride's "Joanna Baptista" is found by sound.
TEST_F(JanelaBuscaTeste, DigitarMostraOsResultados) {
    auto j = abrir_busca();
    EXPECT_THAT(texto(*j, "contagem"), HasSubstr("Digite um nome"));
    EXPECT_EQ(texto(*j, "situacao"), fmt::format("Acervo: {}.", acervo().string()));

    QSignalSpy exibidos(j.get(), &JanelaBusca::resultados_exibidos);
    ASSERT_TRUE(digitar(*j, "joana batista"));
    EXPECT_GE(exibidos.count(), 1);
    EXPECT_THAT(coluna(*j, ListaResultados::termo), ElementsAre("3229"));
    EXPECT_THAT(coluna(*j, ListaResultados::nomes), ElementsAre("Antonio Carlos Mendes / Joanna Baptista Ferreira"));
    EXPECT_THAT(coluna(*j, ListaResultados::semelhanca), ElementsAre("som parecido"));
    EXPECT_THAT(coluna(*j, ListaResultados::tipo), ElementsAre("Casamento"));
    EXPECT_THAT(coluna(*j, ListaResultados::data), ElementsAre("14/04/1934"));
    EXPECT_THAT(coluna(*j, ListaResultados::livro), ElementsAre("31"));
    EXPECT_THAT(coluna(*j, ListaResultados::pasta), ElementsAre("livro"));
    EXPECT_EQ(texto(*j, "contagem"), "1 certidão encontrada, as mais parecidas primeiro.");

    ASSERT_TRUE(digitar(*j, "ferreira"));
    EXPECT_THAT(coluna(*j, ListaResultados::termo), ElementsAre("3225", "3229"));
    EXPECT_THAT(coluna(*j, ListaResultados::semelhanca), ElementsAre("igual", "igual"));

    ASSERT_TRUE(digitar(*j, "Valdomiro"));
    EXPECT_TRUE(coluna(*j, ListaResultados::termo).empty());
    EXPECT_THAT(texto(*j, "contagem"), HasSubstr("Nenhuma certidão encontrada"));
}

// A search overtaken by a newer one before it answered is dropped.
TEST_F(JanelaBuscaTeste, BuscaUltrapassadaEDescartada) {
    auto j = abrir_busca();
    QSignalSpy exibidos(j.get(), &JanelaBusca::resultados_exibidos);
    campo(*j).setText("Sebastião");
    j->buscar_agora();
    campo(*j).setText("Olavo");
    j->buscar_agora();
    ASSERT_TRUE(ociosa(*j));
    EXPECT_EQ(exibidos.count(), 1);
    EXPECT_THAT(coluna(*j, ListaResultados::termo), ElementsAre("3231"));
}

TEST_F(JanelaBuscaTeste, Filtros) {
    auto j = abrir_busca();
    struct Caso {
        const char* campo;
        QString valor;
        std::vector<std::string> termos;
        std::string contagem;
    };
    const std::vector<Caso> casos = {
        {"termo", "3226", {"3226"}, "1 certidão encontrada"},
        {"anos", "1890-1900", {"3231"}, "1 certidão encontrada"},  // its wedding date was misread as 1894
        // Every record of the book, those set apart and the one without a number too.
        {"livro", "031", {"3225", "3226", "3227", "3228", "3229", "3230", "3231", "—"}, "8 certidões encontradas"},
        {"anos", "19x", {}, "Ano: digite um ano (1934) ou um intervalo (1930-1940)."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.campo);
        for (const char* f : {"termo", "anos", "livro"})
            campo(*j, f).clear();
        ASSERT_TRUE(digitar(*j, c.valor, c.campo));
        if (!c.termos.empty()) {
            EXPECT_EQ(coluna(*j, ListaResultados::termo), c.termos);
        }
        EXPECT_THAT(texto(*j, "contagem"), HasSubstr(c.contagem));
    }
    EXPECT_EQ(coluna(*j, ListaResultados::semelhanca).at(0), "pelos filtros");
}

// The page the record was transcribed from and its text, read-only, with its
// CSV row; a record over two pages shows both.
TEST_F(JanelaBuscaTeste, SelecionarMostraAPaginaEOTexto) {
    auto j = abrir_busca();
    ASSERT_TRUE(digitar(*j, "joana batista"));
    EXPECT_EQ(pagina_do_detalhe(*j), 0);
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    EXPECT_EQ(pagina_do_detalhe(*j), 1);
    EXPECT_EQ(texto(*j, "onde"), fmt::format("Casamento · livro 31 · {}", livro().string()));
    const auto& quadros = j->findChild<revisao::VisorPaginas*>("visor_paginas")->quadros();
    ASSERT_EQ(quadros.size(), 1u);
    EXPECT_EQ(quadros[0].titulo.toStdString(), "Folha 2 · página direita · foto 2.jpg + 2a.jpg");
    EXPECT_FALSE(quadros[0].imagem.isNull());
    auto* painel = j->findChild<QWidget*>("certidao_casamento");
    ASSERT_NE(painel, nullptr);
    auto* editor = painel->findChild<QPlainTextEdit*>("texto");
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_THAT(editor->toPlainText().toStdString(), HasSubstr("Antonio Carlos Mendes, solteiro"));
    auto* linha = painel->findChild<QTableWidget*>("linha_csv");
    std::map<std::string, std::string> valores;
    for (int k = 0; k < linha->rowCount(); ++k)
        valores[linha->item(k, 0)->text().toStdString()] = linha->item(k, 1)->text().toStdString();
    EXPECT_EQ(valores["Nome da Noiva (solteira)"], "Joanna Baptista Ferreira");  // the field by its label

    campo(*j).clear();
    ASSERT_TRUE(digitar(*j, "3226", "termo"));
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    EXPECT_EQ(j->findChild<revisao::VisorPaginas*>("visor_paginas")->quadros().size(), 2u);
    // A new search that keeps the record keeps it on show.
    ASSERT_TRUE(digitar(*j, "manoel lima"));
    EXPECT_EQ(pagina_do_detalhe(*j), 1);
    EXPECT_EQ(j->findChild<ListaResultados*>("resultados")->selecionada(), 0);
}

// Abrir na revisão: the book's review window, on that record, beside the
// search; closing the search asks first about an edit made there.
TEST_F(JanelaBuscaTeste, AbrirNaRevisaoNestaCertidao) {
    auto j = abrir_busca();
    EXPECT_EQ(j->abrir_na_revisao(), nullptr) << "nada escolhido";
    ASSERT_TRUE(digitar(*j, "olavo bastos"));
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    j->findChild<QPushButton*>("abrir_revisao")->click();
    auto* r = j->findChild<revisao::JanelaRevisao*>();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->isVisible());
    EXPECT_EQ(r->selecionado(), "certidao_3231.txt");
    EXPECT_EQ(r->livro().pasta, livro());
    // Another record of the same book goes to the window already open.
    ASSERT_TRUE(digitar(*j, "sebastiao moreira"));
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    EXPECT_EQ(j->abrir_na_revisao(), r);
    EXPECT_EQ(j->findChildren<revisao::JanelaRevisao*>().size(), 1);
    EXPECT_EQ(r->selecionado(), "certidao_3227.txt");

    trocar(*r, "Sebastião Moreira", "Sebastião Moreira Lima");
    EXPECT_TRUE(j->close());
    EXPECT_THAT(gravador_.perguntas, ElementsAre(HasSubstr("Alterações não salvas")));
}

// What the clerk writes in that review window reaches the index in the
// background, and the results on screen follow: a record set apart, given
// its number, is found under arquivos/.
TEST_F(JanelaBuscaTeste, GravarNaRevisaoAtualizaOIndiceEOsResultados) {
    auto j = abrir_busca();
    ASSERT_TRUE(digitar(*j, "3228", "termo"));
    ASSERT_EQ(j->resultados().size(), 1u);
    EXPECT_TRUE(j->resultados()[0].certidao.em_arquivos_n);
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    revisao::JanelaRevisao* r = j->abrir_na_revisao();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->selecionado(), "certidao_3228_N.txt");
    r->definir_pergunta_numero([](const std::string& sugestao) { return std::optional(sugestao); });
    ASSERT_TRUE(r->salvar_como_numero());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !j->ocupada() && j->resultados().size() == 1 &&
                   j->resultados()[0].certidao.arquivo == "certidao_3228.txt";
        },
        30000));
    EXPECT_FALSE(j->resultados()[0].certidao.em_arquivos_n);
}

// A re-extraction there reaches the index beside its CSV's audit and
// spreadsheet, and the results on screen follow.
TEST_F(JanelaBuscaTeste, ReextrairNaRevisaoAtualizaOIndice) {
    simulador();
    auto j = abrir_busca();
    ASSERT_TRUE(digitar(*j, "olavo"));
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    revisao::JanelaRevisao* r = j->abrir_na_revisao();
    ASSERT_NE(r, nullptr);
    QSignalSpy exibidos(j.get(), &JanelaBusca::resultados_exibidos);
    ASSERT_TRUE(reextrair(*r));
    EXPECT_THAT(rotulo(*r, "status"), HasSubstr("Reextração concluída"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return exibidos.count() > 0 && !j->ocupada(); }, 30000));
    EXPECT_THAT(coluna(*j, ListaResultados::termo), ElementsAre("3231"));
}

TEST_F(JanelaBuscaTeste, ExportarParaPlanilhaECsv) {
    auto j = abrir_busca();
    auto* exportar = j->findChild<QPushButton*>("exportar");
    EXPECT_FALSE(exportar->isEnabled()) << "sem resultados";
    ASSERT_TRUE(digitar(*j, "aparecida"));
    ASSERT_EQ(j->resultados().size(), 2u);
    fs::path sugerida;
    j->definir_pergunta_arquivo([&](const fs::path& s) {
        sugerida = s;
        return std::optional(pasta_.caminho() / "aparecida.xlsx");
    });
    exportar->click();
    EXPECT_EQ(sugerida.filename(), "busca_certidoes.xlsx");
    const teste::Xlsx x = teste::ler_xlsx(pasta_.caminho() / "aparecida.xlsx");
    const teste::AbaXlsx& aba = x.abas.at(0);
    EXPECT_EQ(aba.texto("A1"), "Busca: aparecida");
    EXPECT_EQ(aba.linha(2), COLUNAS_EXPORTACAO);
    EXPECT_EQ(aba.ultima_linha(), 4);
    EXPECT_EQ(texto(*j, "contagem"),
              fmt::format("2 certidões exportadas para {}.", (pasta_.caminho() / "aparecida.xlsx").string()));

    ASSERT_TRUE(j->exportar(pasta_.caminho() / "aparecida.csv"));
    EXPECT_EQ(base::ler_csv(pasta_.caminho() / "aparecida.csv").linhas.size(), 2u);
    EXPECT_FALSE(j->exportar(pasta_.caminho() / "nao-existe" / "aparecida.csv"));
    EXPECT_THAT(gravador_.dialogos, ElementsAre(HasSubstr("Não foi possível exportar")));
}

// Without folders in the setting, the window says where to set them.
TEST_F(JanelaBuscaTeste, AcervoVazioDizComoConfigurar) {
    teste::VariavelAmbiente sem_acervo("CERTIDOES_ACERVO", std::nullopt);
    fs::remove(indice());
    auto j = abrir_busca();
    EXPECT_THAT(texto(*j, "situacao"), HasSubstr("Configurações → Acervo"));
    EXPECT_TRUE(j->findChild<QPushButton*>("configuracoes")->isVisible());
    EXPECT_FALSE(j->findChild<QPushButton*>("atualizar_indice")->isVisible());
    EXPECT_THAT(texto(*j, "contagem"), HasSubstr("quando o índice do acervo estiver montado"));
}

// An index not built yet: the window says so, and Atualizar índice builds it
// in the background; the search typed meanwhile then answers.
TEST_F(JanelaBuscaTeste, IndiceAusenteEAtualizarIndice) {
    fs::remove(indice());
    auto j = abrir_busca();
    EXPECT_THAT(texto(*j, "situacao"),
                HasSubstr("O índice do acervo ainda não foi montado: clique em Atualizar índice"));
    ASSERT_TRUE(digitar(*j, "olavo"));
    EXPECT_TRUE(j->resultados().empty());

    QSignalSpy atualizado(j.get(), &JanelaBusca::indice_atualizado);
    j->findChild<QPushButton*>("atualizar_indice")->click();
    EXPECT_TRUE(j->atualizando());
    ASSERT_TRUE(ociosa(*j));
    EXPECT_EQ(atualizado.count(), 1);
    EXPECT_THAT(texto(*j, "situacao"), HasSubstr("Índice montado: 1 livro (1 novo)"));
    EXPECT_THAT(coluna(*j, ListaResultados::termo), ElementsAre("3231"));
    EXPECT_TRUE(fs::exists(indice()));
}

// A book whose folder is gone is listed, marked unavailable, not hidden; so is
// one that went after the last indexing, once it is selected.
TEST_F(JanelaBuscaTeste, LivroIndisponivel) {
    fs::rename(livro(), pasta_.caminho() / "livro-guardado");
    {
        auto j = abrir_busca();
        ASSERT_TRUE(digitar(*j, "olavo"));
        ASSERT_TRUE(selecionar_e_esperar(*j, 0));
        EXPECT_EQ(pagina_do_detalhe(*j), 2);
        EXPECT_THAT(texto(*j, "indisponivel"), HasSubstr(livro().string()));
        EXPECT_EQ(j->abrir_na_revisao(), nullptr);
    }
    indexar_acervo();
    auto j = abrir_busca();
    ASSERT_TRUE(digitar(*j, "olavo"));
    EXPECT_THAT(coluna(*j, ListaResultados::livro), ElementsAre("31 (indisponível)"));
    EXPECT_THAT(texto(*j, "contagem"), HasSubstr("1 em livro indisponível"));
    ASSERT_TRUE(selecionar_e_esperar(*j, 0));
    EXPECT_EQ(pagina_do_detalhe(*j), 2);
    EXPECT_THAT(texto(*j, "indisponivel"), HasSubstr("está indisponível"));
}

}  // namespace
}  // namespace certidoes::busca
