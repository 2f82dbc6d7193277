// The review window, offscreen, on the sample book as its ending report
// leaves it (both stages run by the batch runner against the stand-in
// server): its items, what selecting one shows, editing and saving, the bad
// inputs, "Salvar como certidão nº…", and the walk from the ending report to
// no pending item with only the edited records sent to the model.

// libvips brings glib, which names a member "signals": it comes before Qt.
#include <vips/vips8>

#include "revisao/janela_revisao.h"

#include "amostra.h"
#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "base/indice_certidoes.h"
#include "base/texto.h"
#include "gui/apresentador.h"
#include "revisao/visor_paginas_widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

// Fontconfig keeps its font caches to the end of the process: not our leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::revisao {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// Records the dialogs and answers the questions as told.
class Gravador final : public gui::Apresentador {
  public:
    void mostrar(gui::TipoDialogo, const std::string& titulo, const std::string& texto, QWidget*) override {
        dialogos.push_back(titulo + "\n" + texto);
    }
    bool perguntar(const std::string& titulo, const std::string& texto, QWidget*) override {
        perguntas.push_back(titulo + "\n" + texto);
        return resposta;
    }
    std::vector<std::string> dialogos, perguntas;
    bool resposta = false;
};

nlohmann::json cenario(const std::function<void(nlohmann::json&)>& ajustar = {}) {
    nlohmann::json c = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
    if (ajustar) ajustar(c);
    return c;
}

// A copy that keeps the files' modification times (stage 2 compares them).
void copiar_com_datas(const fs::path& de, const fs::path& para) {
    fs::copy(de, para, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(de))
        fs::last_write_time(para / fs::relative(e.path(), de), e.last_write_time());
}

class Revisao : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char nome[] = "revisao_test";
        static char* argv[] = {nome, nullptr};
        static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
        (void)app;
        ASSERT_EQ(VIPS_INIT("revisao_test"), 0);
        comum_ = new teste::PastaTemporaria;
        lote_ = teste::preparar_amostra(comum_->caminho());
        // The ending report's state: both stages run once on a copy.
        fs::copy(*comum_ / "livro", *comum_ / "executado", fs::copy_options::recursive);
        ASSERT_EQ(rodar_lote(*comum_ / "executado", {"--etapa", "todas"}), 0);
    }
    static void TearDownTestSuite() {
        delete comum_;
        comum_ = nullptr;
    }
    // The batch runner against a simulator of its own; answers its exit status.
    static int rodar_lote(const fs::path& livro, const std::vector<std::string>& extra,
                          const std::string& registro = "") {
        teste::SimuladorProcesso sim(SIMULADOR, cenario(), registro);
        std::vector<std::string> args = {lote_, "--tipo", "casamento", "--pasta", livro.string(), "--folha", "0V"};
        args.insert(args.end(), extra.begin(), extra.end());
        teste::Processo p(args,
                          {{"GEMINI_API_BASE", sim.base()},
                           {"GEMINI_API_KEY", "chave-de-teste"},
                           {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                           {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                           {"GEMINI_ESPERA_ESCALA", "0"},
                           {"CERTIDOES_PLANILHA", "0"}},
                          livro.parent_path().string());
        const int s = p.esperar();
        if (s != 0) ADD_FAILURE() << p.saida() << p.erros();
        return s;
    }

    void SetUp() override {
        copiar_com_datas(*comum_ / "executado", livro());
        gui::definir_apresentador(&gravador_);
    }
    void TearDown() override { gui::definir_apresentador(nullptr); }

    fs::path livro() const { return pasta_ / "livro"; }
    fs::path txt(const std::string& n) const { return livro() / "arquivos" / n; }
    fs::path txt_n(const std::string& n) const { return livro() / "arquivos_N" / n; }
    fs::path registro() const { return pasta_ / "pedidos.txt"; }

    // The settings an in-process stage 2 reads, pointed at a simulator of this test.
    void simulador(const std::function<void(nlohmann::json&)>& ajustar = {}) {
        sim_ = std::make_unique<teste::SimuladorProcesso>(SIMULADOR, cenario(ajustar), registro().string());
        for (const auto& [k, v] : std::map<std::string, std::string>{{"GEMINI_API_BASE", sim_->base()},
                                                                     {"GEMINI_API_KEY", "chave-de-teste"},
                                                                     {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                                                                     {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                                                                     {"GEMINI_ESPERA_ESCALA", "0"}})
            ambiente_.push_back(std::make_unique<teste::VariavelAmbiente>(k, v));
    }
    // The scripted texts of the text calls the simulator answered.
    std::vector<std::string> pedidos_de_texto() const {
        std::vector<std::string> r;
        if (!fs::exists(registro())) return r;
        for (const auto& l : base::dividir_linhas(teste::ler(registro())))
            if (l.starts_with("texto\t")) r.push_back(l.substr(6));
        return r;
    }

    std::unique_ptr<JanelaRevisao> abrir() {
        auto j = std::make_unique<JanelaRevisao>(shell::perfil_por_codigo("casamento"), livro().string());
        j->resize(1400, 900);
        j->show();
        return j;
    }
    // Selects and waits until its pages are on screen.
    static bool mostrar(JanelaRevisao& j, const std::string& chave) {
        bool exibida = false;
        const auto c = QObject::connect(&j, &JanelaRevisao::paginas_exibidas, &j,
                                        [&](const QString& k) { exibida = exibida || k.toStdString() == chave; });
        const bool ok = j.selecionar(chave) && QTest::qWaitFor([&] { return exibida; }, 20000);
        QObject::disconnect(c);
        return ok;
    }
    static QPlainTextEdit& editor(JanelaRevisao& j) { return *j.findChild<QPlainTextEdit*>("texto"); }
    static std::string texto(JanelaRevisao& j) { return editor(j).toPlainText().toStdString(); }
    static void trocar(JanelaRevisao& j, const std::string& de, const std::string& para) {
        std::string t = texto(j);
        const auto pos = t.find(de);
        ASSERT_NE(pos, std::string::npos) << de;
        t.replace(pos, de.size(), para);
        // As typed: the document records an edit.
        QTextCursor c(editor(j).document());
        c.select(QTextCursor::Document);
        c.insertText(QString::fromStdString(t));
    }
    static std::string rotulo(JanelaRevisao& j, const char* nome) {
        return j.findChild<QLabel*>(nome)->text().toStdString();
    }
    // Field -> value of the CSV row shown.
    static std::map<std::string, std::string> linha_csv(JanelaRevisao& j) {
        std::map<std::string, std::string> r;
        auto* t = j.findChild<QTableWidget*>("linha_csv");
        for (int k = 0; k < t->rowCount(); ++k)
            r[t->item(k, 0)->text().toStdString()] = t->item(k, 1)->text().toStdString();
        return r;
    }
    static std::vector<std::string> filhos(JanelaRevisao& j, int grupo) {
        std::vector<std::string> r;
        QTreeWidgetItem* g = j.findChild<QTreeWidget*>("lista")->topLevelItem(grupo);
        for (int k = 0; k < g->childCount(); ++k)
            r.push_back(g->child(k)->text(0).toStdString());
        return r;
    }
    static bool reextrair(JanelaRevisao& j) {
        bool fim = false;
        const auto c = QObject::connect(&j, &JanelaRevisao::reextracao_concluida, &j, [&] { fim = true; });
        j.reextrair_alteradas();
        const bool ok = QTest::qWaitFor([&] { return fim; }, 120000);
        QObject::disconnect(c);
        return ok;
    }

    static inline teste::PastaTemporaria* comum_ = nullptr;
    static inline std::string lote_;
    teste::PastaTemporaria pasta_;
    teste::PastaPrograma programa_;
    Gravador gravador_;
    std::unique_ptr<teste::SimuladorProcesso> sim_;
    std::vector<std::unique_ptr<teste::VariavelAmbiente>> ambiente_;
};

TEST_F(Revisao, ItensDoLivroDeAmostra) {
    auto j = abrir();
    // The records set apart, the missing number (its error row), the missing field and the date.
    EXPECT_THAT(filhos(*j, 0), ElementsAre("3227", "3228 (arquivos_N)", "3230", "3231", "certidao_N (arquivos_N)"));
    EXPECT_EQ(filhos(*j, 1).size(), 8u);
    EXPECT_EQ(j->findChild<QTreeWidget*>("lista")->topLevelItem(0)->text(0).toStdString(), "Pendências (5)");
    EXPECT_EQ(rotulo(*j, "contadores"), "0 de 8 conferidas  ·  5 pendências");
    const auto tipos = [&](const std::string& chave) {
        std::vector<TipoConstatacao> r;
        for (const auto& c : j->livro().item(chave)->constatacoes)
            r.push_back(c.tipo);
        return r;
    };
    EXPECT_THAT(tipos("certidao_3227.txt"), ElementsAre(TipoConstatacao::campo_ausente));
    EXPECT_THAT(tipos("certidao_3228_N.txt"), ElementsAre(TipoConstatacao::separada));
    EXPECT_THAT(tipos("certidao_3230.txt"), ElementsAre(TipoConstatacao::erro_extracao));
    EXPECT_THAT(tipos("certidao_3231.txt"), ElementsAre(TipoConstatacao::data_discrepante));
    EXPECT_THAT(tipos("certidao_N.txt"), ElementsAre(TipoConstatacao::separada));

    // The first pending item is open: its text, its row with the empty field, its page.
    ASSERT_TRUE(mostrar(*j, "certidao_3227.txt"));
    EXPECT_THAT(texto(*j), testing::StartsWith("<<<MATRICULA 3227>>>\n<<<FOLHA 1V>>>\n<<<LIVRO 31>>>\nAos cinco dias"));
    EXPECT_EQ(rotulo(*j, "constatacoes"), "• Campo vazio no CSV: Folha.");
    EXPECT_EQ(linha_csv(*j).at("Folha"), "(vazio)");
    EXPECT_EQ(linha_csv(*j).at("Termo"), "3227");
    const auto& quadros = j->findChild<VisorPaginas*>("visor_paginas")->quadros();
    ASSERT_EQ(quadros.size(), 1u);
    EXPECT_EQ(quadros[0].titulo.toStdString(), "Folha 1V · página esquerda · foto 2.jpg + 2a.jpg");
    EXPECT_FALSE(quadros[0].imagem.isNull());
    // Fit to the view's width, with the page's proportions (1350 × 1850 as sent).
    EXPECT_NEAR(static_cast<double>(quadros[0].imagem.height()) / quadros[0].imagem.width(), 1850.0 / 1350, 0.01);

    // A record over two pages shows both; the record set apart shows its problem row.
    ASSERT_TRUE(mostrar(*j, "certidao_3226.txt"));
    EXPECT_EQ(j->findChild<VisorPaginas*>("visor_paginas")->quadros().size(), 2u);
    ASSERT_TRUE(mostrar(*j, "certidao_3228_N.txt"));
    EXPECT_EQ(linha_csv(*j).at("Nome_Noivo_Solteiro"), "(vazio)");
    EXPECT_TRUE(j->findChild<QPushButton*>("salvar_como")->isVisible());
    // Filtering by what the finding says.
    j->findChild<QLineEdit*>("filtro")->setText("distante");
    EXPECT_EQ(j->findChild<QTreeWidget*>("lista")->topLevelItem(0)->child(3)->isHidden(), false);
    EXPECT_EQ(j->findChild<QTreeWidget*>("lista")->topLevelItem(0)->child(0)->isHidden(), true);
}

TEST_F(Revisao, NumeroAusenteMostraAsPaginasDasVizinhasEFotoAusenteUmAviso) {
    // 3230's file and its (error) row gone: its number has no record at all.
    fs::remove(txt("certidao_3230.txt"));
    for (const auto& e : fs::directory_iterator(livro()))
        if (e.path().extension() == ".csv") {
            std::string csv = teste::ler(e.path());
            const auto inicio = csv.find("certidao_3230.txt");
            ASSERT_NE(inicio, std::string::npos);
            csv.erase(inicio, csv.find("\r\n", inicio) + 2 - inicio);
            teste::gravar(e.path(), csv);
        }
    fs::rename(livro() / "4.jpg", livro() / "4.jpg.guardada");
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "TERMO 3230"));
    const auto& q = j->findChild<VisorPaginas*>("visor_paginas")->quadros();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].titulo.toStdString(), "Fim de certidao_3229: Folha 2 · página direita · foto 2.jpg + 2a.jpg");
    EXPECT_EQ(q[1].titulo.toStdString(), "Início de certidao_3231: Folha 3V · página esquerda · foto 4.jpg");
    EXPECT_FALSE(q[0].imagem.isNull());
    EXPECT_TRUE(q[1].imagem.isNull());
    EXPECT_THAT(q[1].aviso.toStdString(), HasSubstr("A foto 4.jpg não está na pasta."));
    EXPECT_TRUE(editor(*j).isReadOnly());

    // The record of the missing photo still opens and can be edited.
    ASSERT_TRUE(mostrar(*j, "certidao_3231.txt"));
    EXPECT_THAT(j->findChild<VisorPaginas*>("visor_paginas")->quadros()[0].aviso.toStdString(), HasSubstr("4.jpg"));
    EXPECT_FALSE(editor(*j).isReadOnly());
}

TEST_F(Revisao, PastaSemIndiceAchaAPaginaPeloTexto) {
    fs::remove(livro() / "paginas_brutas" / "indice_certidoes.json");
    fs::remove(livro() / "paginas_brutas" / "manifesto.json");
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_3229.txt"));
    auto* visor = j->findChild<VisorPaginas*>("visor_paginas");
    EXPECT_THAT(visor->nota().toStdString(), HasSubstr("transcrita antes do índice de páginas"));
    ASSERT_EQ(visor->quadros().size(), 1u);
    EXPECT_EQ(visor->quadros()[0].titulo.toStdString(), "Folha 2 · página direita · foto 2.jpg + 2a.jpg");
    EXPECT_FALSE(visor->quadros()[0].imagem.isNull());
}

TEST_F(Revisao, EditarSalvarEEntradasRuins) {
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_3227.txt"));
    trocar(*j, "<<<FOLHA 1V>>>", "<<<FOLHA 1>>>");
    EXPECT_TRUE(j->findChild<QPushButton*>("salvar")->isEnabled());
    ASSERT_TRUE(j->salvar());
    EXPECT_THAT(teste::ler(txt("certidao_3227.txt")), testing::StartsWith("<<<MATRICULA 3227>>>\n<<<FOLHA 1>>>\n"));
    EXPECT_EQ(j->estado("certidao_3227.txt"), Estado::alterada);
    EXPECT_EQ(ArquivoRevisao(livro()).estado("certidao_3227.txt"), Estado::alterada);
    EXPECT_EQ(j->livro().item("certidao_3227.txt")->folha, "1");
    // The index still says what stage 1 wrote: the file is a person's edit now.
    EXPECT_TRUE(base::IndiceCertidoes(livro()).editada("certidao_3227.txt", teste::ler(txt("certidao_3227.txt"))));

    // Changed on disk under the window (a text editor, another window): never overwritten.
    trocar(*j, "Aos cinco dias", "Aos seis dias");
    teste::gravar(txt("certidao_3227.txt"), "<<<MATRICULA 3227>>>\nversão do editor de texto");
    gravador_.resposta = false;
    EXPECT_FALSE(j->salvar());
    EXPECT_EQ(teste::ler(txt("certidao_3227.txt")), "<<<MATRICULA 3227>>>\nversão do editor de texto");
    ASSERT_EQ(gravador_.perguntas.size(), 1u);
    EXPECT_THAT(gravador_.perguntas[0], HasSubstr("foi alterado por outro programa ou outra janela"));
    EXPECT_THAT(texto(*j), HasSubstr("Aos seis dias"));  // the clerk's text stays in the editor
    gravador_.resposta = true;                           // reload, dropping the window's text
    EXPECT_FALSE(j->salvar());
    EXPECT_EQ(texto(*j), "<<<MATRICULA 3227>>>\nversão do editor de texto");

    // Invalid UTF-8: shown with replacement, and saving asks first.
    teste::gravar(txt("certidao_3229.txt"), "<<<MATRICULA 3229>>>\nAntonio Carlos Mend\xe9s");
    ASSERT_TRUE(mostrar(*j, "certidao_3229.txt"));
    EXPECT_EQ(texto(*j), "<<<MATRICULA 3229>>>\nAntonio Carlos Mend\xEF\xBF\xBDs");
    EXPECT_THAT(rotulo(*j, "aviso_texto"), HasSubstr("não são texto UTF-8 válido"));
    trocar(*j, "Mend\xEF\xBF\xBDs", "Mend\xEF\xBF\xBDs, lavrador");
    gravador_.perguntas.clear();
    gravador_.resposta = false;
    EXPECT_FALSE(j->salvar());
    ASSERT_EQ(gravador_.perguntas.size(), 1u);
    EXPECT_THAT(gravador_.perguntas[0], HasSubstr("serão gravados assim"));
    EXPECT_EQ(teste::ler(txt("certidao_3229.txt")), "<<<MATRICULA 3229>>>\nAntonio Carlos Mend\xe9s");
    gravador_.resposta = true;
    EXPECT_TRUE(j->salvar());
    EXPECT_EQ(teste::ler(txt("certidao_3229.txt")), "<<<MATRICULA 3229>>>\nAntonio Carlos Mend\xEF\xBF\xBDs, lavrador");

    // A folder that refuses the write: a clear error, the text stays in the editor, the file as it was.
    ASSERT_TRUE(mostrar(*j, "certidao_3226.txt"));
    trocar(*j, "Manoel Rodrigues Lima", "Manoel Rodrigues de Lima");
    const std::string antes = teste::ler(txt("certidao_3226.txt"));
    rlimit limite{};
    ::getrlimit(RLIMIT_FSIZE, &limite);
    const auto sinal = std::signal(SIGXFSZ, SIG_IGN);
    if (::geteuid() != 0)
        fs::permissions(livro() / "arquivos", fs::perms::owner_read | fs::perms::owner_exec);
    else {
        // Permissions do not stop the superuser: the system refuses the write by its size limit instead.
        rlimit zero = limite;
        zero.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &zero);
    }
    gravador_.dialogos.clear();
    const bool salvou = j->salvar();
    ::setrlimit(RLIMIT_FSIZE, &limite);
    std::signal(SIGXFSZ, sinal);
    fs::permissions(livro() / "arquivos", fs::perms::owner_all);
    EXPECT_FALSE(salvou);
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_THAT(gravador_.dialogos[0], HasSubstr("Não foi possível gravar certidao_3226.txt"));
    EXPECT_THAT(gravador_.dialogos[0], HasSubstr("O texto continua aqui na janela"));
    EXPECT_THAT(texto(*j), HasSubstr("Manoel Rodrigues de Lima"));
    EXPECT_EQ(teste::ler(txt("certidao_3226.txt")), antes);
    EXPECT_TRUE(j->salvar());  // and once the folder takes it
    EXPECT_THAT(teste::ler(txt("certidao_3226.txt")), HasSubstr("Manoel Rodrigues de Lima"));
}

TEST_F(Revisao, ArquivoMudadoNoDiscoEnquantoAberto) {
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_3225.txt"));
    // Not edited here: the new version is shown.
    base::gravar_atomico(txt("certidao_3225.txt"), "<<<MATRICULA 3225>>>\nversão nova");
    EXPECT_TRUE(QTest::qWaitFor([&] { return texto(*j) == "<<<MATRICULA 3225>>>\nversão nova"; }, 10000));
    EXPECT_THAT(rotulo(*j, "status"), HasSubstr("foi alterado fora desta janela e foi recarregado"));
    // Edited here: the window says so and keeps the clerk's text.
    trocar(*j, "versão nova", "versão da escrevente");
    base::gravar_atomico(txt("certidao_3225.txt"), "<<<MATRICULA 3225>>>\nterceira versão");
    EXPECT_TRUE(QTest::qWaitFor([&] { return j->findChild<QLabel*>("aviso_texto")->isVisible(); }, 10000));
    EXPECT_THAT(rotulo(*j, "aviso_texto"), HasSubstr("mudou no disco depois de aberto"));
    EXPECT_THAT(texto(*j), HasSubstr("versão da escrevente"));
    QTest::mouseClick(j->findChild<QPushButton*>("recarregar_texto"), Qt::LeftButton);
    EXPECT_EQ(texto(*j), "<<<MATRICULA 3225>>>\nterceira versão");
}

TEST_F(Revisao, DuasJanelasNaMesmaPasta) {
    auto a = abrir();
    auto b = abrir();
    ASSERT_TRUE(mostrar(*a, "certidao_3225.txt"));
    ASSERT_TRUE(mostrar(*b, "certidao_3225.txt"));
    trocar(*b, "José Ferreira da Silva", "José Ferreira da Silva Filho");
    ASSERT_TRUE(b->salvar());
    trocar(*a, "lavrador", "lavrador e carpinteiro");
    EXPECT_FALSE(a->salvar());
    EXPECT_THAT(teste::ler(txt("certidao_3225.txt")), HasSubstr("da Silva Filho"));
    EXPECT_THAT(teste::ler(txt("certidao_3225.txt")), testing::Not(HasSubstr("e carpinteiro")));
    EXPECT_THAT(texto(*a), HasSubstr("lavrador e carpinteiro"));
}

TEST_F(Revisao, SalvarComoCertidaoNumero) {
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_N.txt"));
    std::string numero = "3229";
    j->definir_pergunta_numero([&](const std::string&) { return std::optional(numero); });
    EXPECT_FALSE(j->salvar_como_numero());
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_THAT(gravador_.dialogos[0], HasSubstr("O número 3229 já é da certidão certidao_3229.txt"));
    EXPECT_TRUE(fs::exists(txt_n("certidao_N.txt")));

    numero = "3240";
    ASSERT_TRUE(j->salvar_como_numero());
    EXPECT_FALSE(fs::exists(txt_n("certidao_N.txt")));
    EXPECT_THAT(teste::ler(txt("certidao_3240.txt")),
                testing::StartsWith("<<<MATRICULA 3240>>>\n<<<FOLHA 3>>>\n<<<LIVRO 31>>>\nAos vinte dias"));
    EXPECT_EQ(j->selecionado(), "certidao_3240.txt");
    EXPECT_THAT(filhos(*j, 1), Contains("3240"));
    EXPECT_EQ(j->estado("certidao_3240.txt"), Estado::alterada);
    // Its pages go with it.
    ASSERT_TRUE(mostrar(*j, "certidao_3240.txt"));
    EXPECT_EQ(j->findChild<VisorPaginas*>("visor_paginas")->quadros()[0].titulo.toStdString(),
              "Folha 3 · página direita · foto 3.jpg");
}

// The clerk takes the sample book from its ending report to no pending item,
// and only the records they edited go to the model.
TEST_F(Revisao, DoRelatorioFinalAZeroPendencias) {
    simulador();
    auto j = abrir();
    ASSERT_EQ(j->pendencias_abertas(), 5u);

    // 3227: a marriage book cites the sheet by its number.
    ASSERT_TRUE(mostrar(*j, "certidao_3227.txt"));
    trocar(*j, "<<<FOLHA 1V>>>", "<<<FOLHA 1>>>");
    ASSERT_TRUE(j->salvar());
    // 3228: the groom's name read on the photo; the record goes back to arquivos under its number.
    ASSERT_TRUE(mostrar(*j, "certidao_3228_N.txt"));
    trocar(*j, "[ilegível], solteiro", "Francisco de Paula Souza, solteiro");
    j->definir_pergunta_numero([](const std::string& sugestao) {
        EXPECT_EQ(sugestao, "3228");
        return std::optional<std::string>(sugestao);
    });
    ASSERT_TRUE(j->salvar_como_numero());
    // 3230: the words the transcription had left out.
    ASSERT_TRUE(mostrar(*j, "certidao_3230.txt"));
    trocar(*j, "carpinteiro, e Aparecida", "carpinteiro, natural deste município, e Aparecida");
    ASSERT_TRUE(j->salvar());
    // 3231: the stray margin number that confused the date.
    ASSERT_TRUE(mostrar(*j, "certidao_3231.txt"));
    trocar(*j, "<<<LIVRO 31>>>\n3231\n", "<<<LIVRO 31>>>\n");
    ASSERT_TRUE(j->salvar());
    // The record whose number nobody can read: checked, and left as it is.
    ASSERT_TRUE(mostrar(*j, "certidao_N.txt"));
    j->marcar_conferida_e_seguir();
    EXPECT_EQ(j->estado("certidao_N.txt"), Estado::conferida);

    ASSERT_TRUE(reextrair(*j));
    EXPECT_THAT(pedidos_de_texto(), UnorderedElementsAre("Sebastião Moreira", "Francisco de Paula Souza",
                                                         "carpinteiro, natural deste município", "Olavo Bastos"));
    EXPECT_EQ(j->pendencias_abertas(), 0u) << rotulo(*j, "contadores");
    EXPECT_EQ(rotulo(*j, "contadores"), "1 de 8 conferidas  ·  0 pendências");
    EXPECT_THAT(filhos(*j, 0), ElementsAre("certidao_N (arquivos_N)"));
    EXPECT_THAT(rotulo(*j, "tokens"), testing::StartsWith("Tokens (Etapa 2)   : entrada "));
    EXPECT_THAT(rotulo(*j, "status"), HasSubstr("Reextração concluída"));
    EXPECT_TRUE(gravador_.dialogos.empty()) << gravador_.dialogos[0];
    for (const char* c : {"certidao_3227.txt", "certidao_3228.txt", "certidao_3230.txt", "certidao_3231.txt"})
        EXPECT_EQ(j->estado(c), Estado::pendente) << c;  // extracted again: nothing waits for the model

    // Closing and opening again: the mark and the count stay.
    j.reset();
    j = abrir();
    EXPECT_EQ(rotulo(*j, "contadores"), "1 de 8 conferidas  ·  0 pendências");
}

TEST_F(Revisao, CotaEsgotadaDeixaAsPendenciasComAMensagem) {
    simulador([](nlohmann::json& c) { c["cota_apos_pedidos"] = 0; });
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_3231.txt"));
    trocar(*j, "<<<LIVRO 31>>>\n3231\n", "<<<LIVRO 31>>>\n");
    ASSERT_TRUE(j->salvar());
    const std::string editado = teste::ler(txt("certidao_3231.txt"));
    ASSERT_TRUE(reextrair(*j));
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_THAT(gravador_.dialogos[0], testing::StartsWith("Cota da API esgotada\n"));
    EXPECT_THAT(rotulo(*j, "status"), HasSubstr("continuam pendentes"));
    EXPECT_EQ(teste::ler(txt("certidao_3231.txt")), editado);  // nothing lost
    EXPECT_EQ(j->estado("certidao_3231.txt"), Estado::alterada);
    EXPECT_GT(j->pendencias_abertas(), 0u);
}

// A correction is never lost: a later stage-1 run keeps a record a person
// edited, in the window or outside it, and stage 2 reads that version.
TEST_F(Revisao, CorrecaoNuncaSePerdeNumaNovaExecucao) {
    {
        auto j = abrir();
        ASSERT_TRUE(mostrar(*j, "certidao_3227.txt"));
        trocar(*j, "<<<FOLHA 1V>>>", "<<<FOLHA 1>>>");
        ASSERT_TRUE(j->salvar());
    }
    // Outside the window: the record set apart for a missing name, in a text editor.
    const std::string n = teste::ler(txt_n("certidao_3228_N.txt"));
    std::string corrigida = n;
    corrigida.replace(corrigida.find("[ilegível]"), 10, "Francisco de Paula Souza");
    teste::gravar(txt_n("certidao_3228_N.txt"), corrigida);
    const std::string na_janela = teste::ler(txt("certidao_3227.txt"));

    ASSERT_EQ(rodar_lote(livro(), {"--etapa", "todas"}, registro().string()), 0);
    EXPECT_EQ(teste::ler(txt("certidao_3227.txt")), na_janela);
    EXPECT_EQ(teste::ler(txt_n("certidao_3228_N.txt")), corrigida);
    EXPECT_FALSE(fs::exists(txt("certidao_3228.txt")));
    EXPECT_FALSE(fs::exists(txt_n("certidao_3228_N_2.txt")));
    std::string log;
    for (const auto& nome : teste::nomes_em(livro()))
        if (nome.starts_with("transcricao_log_")) log = teste::ler(livro() / nome);  // the newest
    EXPECT_THAT(log, HasSubstr("TXT MANTIDO → arquivos/certidao_3227.txt (matrícula 3227 | páginas 1V.jpg [esquerda]) "
                               "— mantida a versão editada"));
    EXPECT_THAT(log, HasSubstr("TXT MANTIDO → arquivos_N/certidao_3228_N.txt (matrícula 3228 | páginas 2.jpg "
                               "[direita]) — mantida a versão editada"));
    // Stage 2 read the edited versions.
    EXPECT_THAT(pedidos_de_texto(), Contains("Francisco de Paula Souza"));
    std::string csv;
    for (const auto& nome : teste::nomes_em(livro()))
        if (nome.starts_with("certidoes_casamento_") && nome.ends_with(".csv")) csv = teste::ler(livro() / nome);
    EXPECT_THAT(csv, HasSubstr("certidao_3227.txt;05/04/1934;31;1;3227;"));
    EXPECT_THAT(teste::ler(txt_n("certidoes_faltando_dados.csv")), HasSubstr("Francisco de Paula Souza"));
}

}  // namespace
}  // namespace certidoes::revisao
