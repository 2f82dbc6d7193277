// The report window, offscreen.

#include "auditoria_termos/janela_erros.h"

#include "apoio/apoio.h"
#include "auditoria_termos/relatorio.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

// Fontconfig keeps its font caches to the end of the process: not our leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::auditoria_termos {
namespace {

ResultadoAuditoria com_lacuna() {
    ResultadoAuditoria r;
    r.tipo = "nascimento";
    r.termos_no_csv = {"1", "3"};
    r.faltando_real = {{2, 2}};
    r.campos_ausentes = {{"3", "certidao_3_" + std::string(150, '9') + ".txt", {"NOME"}}};
    return r;
}

class Janela : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char nome[] = "auditoria_termos_test";
        static char* argv[] = {nome, nullptr};
        static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
        (void)app;
    }

    // The report window owned by `dono`, or nullptr.
    static QWidget* janela_de(const QWidget& dono) {
        return dono.findChild<QWidget*>(NOME_OBJETO_JANELA, Qt::FindDirectChildrenOnly);
    }
    template <typename T>
    static T* filho(QWidget* janela, const char* nome) {
        T* w = janela->findChild<T*>(nome);
        EXPECT_NE(w, nullptr) << nome;
        return w;
    }
    static bool fechou(const QPointer<QWidget>& janela) {
        return QTest::qWaitFor([&] { return janela.isNull(); });
    }
};

TEST_F(Janela, MostraORelatorioAoLadoDoDono) {
    QWidget dono;
    dono.show();
    const ResultadoAuditoria r = com_lacuna();
    exibir_janela_erros(r, &dono);  // returns at once: not modal
    QPointer<QWidget> janela = janela_de(dono);
    ASSERT_NE(janela, nullptr);
    EXPECT_TRUE(janela->isVisible());
    EXPECT_TRUE(janela->isWindow());
    EXPECT_FALSE(janela->isModal());
    EXPECT_EQ(janela->windowTitle(), QString::fromUtf8("Auditoria de Sequencia — TERMOS"));
    EXPECT_EQ(janela->size(), QSize(720, 460));

    auto* manchete = filho<QLabel>(janela, "manchete");
    EXPECT_EQ(manchete->text(), QString::fromUtf8("1 termo(s) ausente(s) · 1 registro(s) com campo ausente"));
    EXPECT_EQ(manchete->textFormat(), Qt::PlainText);
    EXPECT_EQ(manchete->font().families().value(0), "Arial");
    EXPECT_TRUE(manchete->font().families().contains("Liberation Sans"));
    EXPECT_TRUE(manchete->font().bold());
    EXPECT_EQ(manchete->font().pointSize(), 11);
    EXPECT_EQ(manchete->palette().color(QPalette::WindowText), QColor("#a00000"));
    auto* subtitulo = filho<QLabel>(janela, "subtitulo");
    EXPECT_EQ(subtitulo->text(), "O CSV foi gerado normalmente. Esta e uma conferencia complementar da sequencia.");
    EXPECT_EQ(subtitulo->palette().color(QPalette::WindowText), QColor("#555555"));
    EXPECT_EQ(subtitulo->font().pointSize(), 9);

    auto* caixa = filho<QPlainTextEdit>(janela, "relatorio");
    const QString relatorio = QString::fromStdString(formatar_relatorio(r));
    EXPECT_EQ(caixa->toPlainText(), relatorio);
    EXPECT_TRUE(caixa->isReadOnly());
    EXPECT_EQ(caixa->font().families().value(0), "Consolas");
    EXPECT_TRUE(caixa->font().families().contains("Liberation Mono"));
    EXPECT_GE(caixa->sizeHint().height(), 18 * caixa->fontMetrics().lineSpacing());
    QApplication::processEvents();
    EXPECT_EQ(caixa->horizontalScrollBar()->maximum(), 0);  // even a long file name wraps

    QGuiApplication::clipboard()->setText("outra coisa");
    QTest::mouseClick(filho<QPushButton>(janela, "copiar"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), relatorio);

    QTest::mouseClick(filho<QPushButton>(janela, "fechar"), Qt::LeftButton);
    EXPECT_TRUE(fechou(janela));
    EXPECT_TRUE(dono.isVisible());
}

// A partial run's CSV: the line under the headline never says it was
// written normally above "EXECUÇÃO INTERROMPIDA — CSV parcial".
TEST_F(Janela, CsvParcialNaoEDitoGeradoNormalmente) {
    QWidget dono;
    dono.show();
    ResultadoAuditoria r = com_lacuna();
    r.nao_processadas = {{"4", "certidao_4.txt"}};
    exibir_janela_erros(r, &dono);
    QPointer<QWidget> janela = janela_de(dono);
    ASSERT_NE(janela, nullptr);
    EXPECT_EQ(filho<QLabel>(janela, "subtitulo")->text().toStdString(),
              "A execução foi interrompida: o CSV é parcial. Esta é uma conferência do que ele já tem.");
    EXPECT_TRUE(filho<QPlainTextEdit>(janela, "relatorio")->toPlainText().contains("EXECUÇÃO INTERROMPIDA"));
    janela->close();
    EXPECT_TRUE(fechou(janela));
}

TEST_F(Janela, FicaNoTopoPor300msESoltaDepois) {
    QWidget dono;
    dono.show();
    exibir_janela_erros(com_lacuna(), &dono);
    QWidget* janela = janela_de(dono);
    ASSERT_NE(janela, nullptr);
    EXPECT_TRUE(janela->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* liberar = janela->findChild<QTimer*>("liberar_topo");
    ASSERT_NE(liberar, nullptr);
    EXPECT_EQ(liberar->interval(), 300);
    EXPECT_TRUE(liberar->isSingleShot());
    EXPECT_TRUE(liberar->isActive());
    liberar->start(0);  // do not wait the real 300 ms
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(janela->windowFlags() & Qt::WindowStaysOnTopHint); }));
    EXPECT_TRUE(janela->isVisible());
}

TEST_F(Janela, RevisarSoQuandoQuemAbreDaAAcao) {
    QWidget dono;
    dono.show();
    exibir_janela_erros(com_lacuna(), &dono);
    EXPECT_EQ(janela_de(dono)->findChild<QPushButton*>("revisar"), nullptr);
    janela_de(dono)->close();
    QTest::qWait(0);

    QWidget outro;
    outro.show();
    std::vector<QWidget*> chamadas;
    exibir_janela_erros(com_lacuna(), &outro, [&](QWidget* janela) { chamadas.push_back(janela); });
    QWidget* janela = janela_de(outro);
    auto* revisar = filho<QPushButton>(janela, "revisar");
    EXPECT_EQ(revisar->text().toStdString(), "Revisar...");
    QTest::mouseClick(revisar, Qt::LeftButton);
    EXPECT_EQ(chamadas, std::vector<QWidget*>{janela});
}

TEST_F(Janela, FecharODonoFechaAJanela) {
    auto dono = std::make_unique<QWidget>();
    dono->show();
    exibir_janela_erros(com_lacuna(), dono.get());
    QPointer<QWidget> janela = janela_de(*dono);
    ASSERT_NE(janela, nullptr);
    dono->close();
    EXPECT_TRUE(fechou(janela));
}

TEST_F(Janela, SemDonoUsaAJanelaPrincipalAbertaDoProcesso) {
    QWidget principal;
    principal.show();
    QWidget dialogo(nullptr, Qt::Dialog);  // a message box in front: not the main window
    dialogo.show();
    dialogo.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialogo));
    exibir_janela_erros(com_lacuna());
    EXPECT_NE(janela_de(principal), nullptr);
    EXPECT_EQ(janela_de(dialogo), nullptr);
}

TEST_F(Janela, SemJanelaNenhumaRodaOProprioLacoAteFechar) {
    bool clicou = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == NOME_OBJETO_JANELA && w->isVisible()) {
                QTest::mouseClick(w->findChild<QPushButton*>("fechar"), Qt::LeftButton);
                clicou = true;
            }
    });
    exibir_janela_erros(com_lacuna());  // returns only when the window is closed
    EXPECT_TRUE(clicou);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), NOME_OBJETO_JANELA);
}

class AuditarEExibir : public Janela {
  protected:
    fs::path csv() const { return pasta_ / "certidoes_nascimento.csv"; }
    void escrever(const std::string& linhas) const {
        teste::gravar(csv(),
                      "\xEF\xBB\xBF"
                      "Arquivo;TERMO;NOME\r\n" +
                          linhas);
    }
    teste::PastaTemporaria pasta_;
    QWidget dono_;
};

TEST_F(AuditarEExibir, SequenciaCompletaNaoAbreJanela) {
    escrever("a.txt;1;ANA\r\nb.txt;2;BIA\r\n");
    const ResultadoAuditoria r = auditar_e_exibir(csv(), std::nullopt, "TERMO", &dono_);
    EXPECT_EQ(r.erro, "");
    EXPECT_EQ(r.termos_no_csv.textos(), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(r.faltando_real.empty() && r.separados.empty() && r.campos_ausentes.empty() &&
                r.datas_discrepantes.empty());
    EXPECT_EQ(janela_de(dono_), nullptr);
}

TEST_F(AuditarEExibir, SoSeparadosJustificadosAbremAJanela) {
    escrever("a.txt;1;ANA\r\nc.txt;3;CAIO\r\n");
    teste::gravar(pasta_ / "arquivos_N" / "certidao_2_N.txt", "<<<MATRICULA 2>>>\ntexto");
    const ResultadoAuditoria r = auditar_e_exibir(csv(), std::nullopt, "TERMO", &dono_);
    EXPECT_EQ(r.faltando_justificado, std::vector<std::string>{"2"});
    EXPECT_TRUE(r.faltando_real.empty());
    QWidget* janela = janela_de(dono_);
    ASSERT_NE(janela, nullptr);
    EXPECT_EQ(filho<QLabel>(janela, "manchete")->text(), "1 certidao(oes) enviada(s) para arquivos_N");
}

TEST_F(AuditarEExibir, PastaDadaNoLugarDaPadrao) {
    escrever("a.txt;1;ANA\r\nc.txt;3;CAIO\r\n");
    teste::gravar(pasta_ / "outra" / "certidao_2_N.txt", "<<<MATRICULA 2>>>");
    EXPECT_EQ(auditar_e_exibir(csv(), pasta_ / "outra", "TERMO", &dono_).faltando_justificado,
              std::vector<std::string>{"2"});
}

TEST_F(AuditarEExibir, SemNumeroOuSemCsvSoDevolveOErro) {
    const std::string erro = "CSV nao encontrado, vazio, ou sem a coluna 'TERMO' com valores utilizaveis.";
    EXPECT_EQ(auditar_e_exibir(csv(), std::nullopt, "TERMO", &dono_).erro, erro);
    escrever("a.txt;s/n;ANA\r\n");
    EXPECT_EQ(auditar_e_exibir(csv(), std::nullopt, "TERMO", &dono_).erro, erro);
    EXPECT_EQ(janela_de(dono_), nullptr);
}

TEST_F(AuditarEExibir, FalhaDeLeituraViraErroSemJanela) {
    const std::pair<std::string, std::string> casos[] = {
        {"a.txt;1;AN\xc3\r\nb.txt;3;X\r\n", "Falha na auditoria (ErroDecodificacao): "},
        {"a.txt;1;\"ANA\r\nb.txt;3;X\r\n",
         "Falha na auditoria (ErroCsvMalformado): CSV malformado: as aspas abertas na linha 2 não se fecham"},
    };
    for (const auto& [linhas, inicio] : casos) {
        SCOPED_TRACE(linhas);
        escrever(linhas);
        const ResultadoAuditoria r = auditar_e_exibir(csv(), std::nullopt, "TERMO", &dono_);
        EXPECT_EQ(r.erro.rfind(inicio, 0), 0u) << r.erro;
        EXPECT_TRUE(r.termos_no_csv.empty());
        EXPECT_TRUE(formatar_relatorio(r).ends_with("\nNAO EXECUTADA: " + r.erro));
        EXPECT_EQ(janela_de(dono_), nullptr);
    }
}

}  // namespace
}  // namespace certidoes::auditoria_termos
