#include "menu/janela_central.h"

#include "configuracoes/janela_configuracoes.h"

#include "apoio/servidor.h"
#include "apoio/treinamento.h"
#include "menu/estilo_widget.h"
#include "qt_apoio.h"
#include "servidor_mudo.h"
#include "shell/configuracao.h"
#include "shell/pastas.h"
#include "versao.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace certidoes::menu {
namespace {

using nlohmann::json;
using testing::HasSubstr;
namespace fs = std::filesystem;

const std::string CATEGORIA = "Certidões — Extração para CSV";

OpcoesCentral catalogo(json programas) {
    return {.catalogo = json::array({{{"categoria", "Outros"}, {"programas", std::move(programas)}}})};
}

std::vector<std::string> nomes(const CentralCertidoes& j) {
    std::vector<std::string> r;
    for (const ProgramCard* c : j.cards())
        r.push_back(c->programa().nome);
    return r;
}

// Positions of the selected cards.
std::vector<int> selecionados(const CentralCertidoes& j) {
    std::vector<int> r;
    for (std::size_t i = 0; i < j.cards().size(); ++i)
        if (j.cards()[i]->selected()) r.push_back(static_cast<int>(i));
    return r;
}

// A temporary program folder, no customer identifier, dialogs recorded.
class Central : public testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(teste::aguardar_buscas()); }

    std::string log() const { return teste::log_diario(programa_.caminho()); }
    std::string entrada(const std::string& nome, const std::string& categoria, const std::string& status) const {
        return nome + "  (" + categoria + ")\n\n" + status + "\n" + std::string(40, '-') + "\n";
    }
    // Shows the window and makes it the active one, so that its shortcuts answer.
    static void ativar(CentralCertidoes& j) {
        j.show();
        j.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&j));
    }
    static void tecla(CentralCertidoes& j, Qt::Key k) { QTest::keyClick(&j, k); }
    static void clicar(ProgramCard* card) { QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20)); }
    // An executable script that records its arguments and working directory.
    fs::path script(const std::string& relativo) const {
        const fs::path caminho = programa_.caminho() / relativo;
        teste::gravar(caminho, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$0.saida\"\n");
        fs::permissions(caminho, fs::perms::owner_all);
        return caminho;
    }

    teste::PastaPrograma programa_;
    teste::VariavelAmbiente serial_{"QUORVEL_SERIAL", std::nullopt};
    teste::GravadorDialogos dialogos_;
};

TEST_F(Central, CatalogoEmbutido) {
    CentralCertidoes j;
    EXPECT_EQ(j.windowTitle(), "ORBENTA — Central de Certidões");
    EXPECT_EQ(j.size(), QSize(620, 720));
    EXPECT_EQ(j.minimumSize(), QSize(500, 560));
    EXPECT_NE(teste::rotulo_com(&j, "ORBENTA"), nullptr) << "sem logo, o título em texto";
    EXPECT_NE(teste::rotulo_com(&j, "Central de Certidões"), nullptr);
    auto* atualizar = j.findChild<QPushButton*>("Atualizar");
    ASSERT_NE(atualizar, nullptr);
    EXPECT_EQ(atualizar->text(), "⟳  Atualizar");
    EXPECT_EQ(atualizar->size(), QSize(112, 32));

    QLabel* cabecalho = teste::rotulo_com(j.conteudo(), "CERTIDÕES — EXTRAÇÃO PARA CSV");
    ASSERT_NE(cabecalho, nullptr);
    EXPECT_TRUE(cabecalho->styleSheet().contains(COLOR_GOLD));
    EXPECT_EQ(nomes(j),
              (std::vector<std::string>{"Certidão de Nascimento", "Certidão de Casamento", "Certidão de Óbito"}));
    for (const ProgramCard* c : j.cards()) {
        EXPECT_TRUE(c->disponivel());
        EXPECT_EQ(c->categoria(), CATEGORIA);
    }
    EXPECT_EQ(j.status()->text(), "Categorias: 1   |   Aplicações: 3   |   Status: Pronto");
    EXPECT_TRUE(j.status()->styleSheet().contains(COLOR_TEXT_DIM));
    EXPECT_EQ(j.selected_index(), -1);
    EXPECT_EQ(j.painel(), nullptr);
}

// The training card, in a category of its own, only while the training package is installed.
TEST_F(Central, TreinamentoSoComOPacoteInstalado) {
    teste::gravar(programa_.caminho() / "cenario.json", "{}");
    auto treinamento = std::make_unique<teste::TreinamentoInstalado>("/bin/true", programa_.caminho() / "cenario.json");
    CentralCertidoes j;
    ativar(j);
    EXPECT_NE(teste::rotulo_com(j.conteudo(), "TREINAMENTO"), nullptr);
    EXPECT_EQ(nomes(j), (std::vector<std::string>{"Certidão de Nascimento", "Certidão de Casamento",
                                                  "Certidão de Óbito", "Modo de treinamento"}));
    EXPECT_TRUE(j.cards()[3]->disponivel());
    EXPECT_EQ(j.status()->text(), "Categorias: 2   |   Aplicações: 4   |   Status: Pronto");

    // Removed while the launcher is open: the click says so, F5 takes the card away.
    treinamento.reset();
    clicar(j.cards()[3]);
    EXPECT_TRUE(j.app_escolhido().empty());
    ASSERT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_EQ(dialogos_.dialogos[0].titulo, "Treinamento indisponível");
    EXPECT_NE(log().find(entrada("Modo de treinamento", "Treinamento", "Treinamento não instalado")), std::string::npos)
        << log();
    tecla(j, Qt::Key_F5);
    EXPECT_EQ(nomes(j).size(), 3u);
    EXPECT_EQ(teste::rotulo_com(j.conteudo(), "TREINAMENTO"), nullptr);
    EXPECT_EQ(j.status()->text(), "Categorias: 1   |   Aplicações: 3   |   Status: Pronto");
}

TEST_F(Central, CliqueNoTreinamentoEscolheOModoDeTreinamento) {
    teste::gravar(programa_.caminho() / "cenario.json", "{}");
    const teste::TreinamentoInstalado treinamento("/bin/true", programa_.caminho() / "cenario.json");
    CentralCertidoes j;
    ativar(j);
    ASSERT_EQ(j.cards().size(), 4u);
    clicar(j.cards()[3]);
    EXPECT_EQ(j.app_escolhido(), APP_TREINAMENTO);
    EXPECT_NE(log().find(entrada("Modo de treinamento", "Treinamento", "Aberto (modo de treinamento)")),
              std::string::npos)
        << log();
    EXPECT_EQ(j.status()->text(), "Abrindo Modo de treinamento…  a Central será encerrada.");
    EXPECT_TRUE(j.fechamento().isActive());
}

// The version under the program's name, and the settings dialog from the header.
TEST_F(Central, SobreEConfiguracoes) {
    CentralCertidoes j;
    auto* sobre = j.findChild<QLabel*>("Sobre");
    ASSERT_NE(sobre, nullptr);
    EXPECT_EQ(sobre->text().toStdString(), std::string("versão ") + VERSAO);
    auto* configurar = j.findChild<QPushButton*>("Configuracoes");
    ASSERT_NE(configurar, nullptr);
    EXPECT_EQ(configurar->text(), "⚙  Configurações…");
    const QString antes = j.status()->text();
    configurar->click();
    ASSERT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_EQ(dialogos_.dialogos[0].titulo, "Configurações");
    EXPECT_EQ(j.status()->text(), antes) << "not saved: the status line stays";

    // The narrowest window keeps both buttons and the name in view, side by side.
    j.resize(j.minimumSize());
    j.show();
    QApplication::processEvents();
    auto* atualizar = j.findChild<QPushButton*>("Atualizar");
    QLabel* nome = teste::rotulo_com(&j, "Central de Certidões");
    ASSERT_NE(nome, nullptr);
    for (const QWidget* w : {static_cast<const QWidget*>(configurar), static_cast<const QWidget*>(atualizar)}) {
        const QRect r(w->mapTo(&j, QPoint(0, 0)), w->size());
        EXPECT_TRUE(j.rect().contains(r)) << w->objectName().toStdString();
        EXPECT_GE(r.left(), nome->mapTo(&j, QPoint(nome->width(), 0)).x());
    }
    EXPECT_GE(nome->width(), nome->sizeHint().width()) << "the name is not cut";
}
// "Ajuda" opens the office guide with the desktop's browser, or says it is missing.
TEST_F(Central, AjudaAbreOGuiaDoCartorio) {
    CentralCertidoes j;
    auto* ajuda = j.findChild<QPushButton*>("Ajuda");
    ASSERT_NE(ajuda, nullptr);
    EXPECT_EQ(ajuda->text(), "?  Ajuda");
    ajuda->click();
    ASSERT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_EQ(dialogos_.dialogos[0].titulo, "Guia não encontrado");
    EXPECT_THAT(dialogos_.dialogos[0].texto, HasSubstr("doc/certidoes/guia/index.html"));
    EXPECT_TRUE(dialogos_.abertos.empty());

    teste::gravar(programa_.caminho() / "guia" / "index.html", "<html></html>");
    ajuda->click();
    EXPECT_EQ(dialogos_.abertos, std::vector<std::string>{(programa_.caminho() / "guia" / "index.html").string()});
    EXPECT_EQ(dialogos_.dialogos.size(), 1u);
}

// After a save the status line names the file written.
TEST_F(Central, SalvarConfiguracoesDizOArquivo) {
    struct Salva final : gui::Apresentador {
        void mostrar(gui::TipoDialogo, const std::string&, const std::string&, QWidget*) override {}
        void exibir(QDialog& d, gui::TipoDialogo, const std::string&, const std::string&) override {
            dynamic_cast<configuracoes::JanelaConfiguracoes&>(d).salvar();
        }
    } salva;
    gui::definir_apresentador(&salva);
    CentralCertidoes j;
    j.findChild<QPushButton*>("Configuracoes")->click();
    gui::definir_apresentador(&dialogos_);
    EXPECT_EQ(j.status()->text().toStdString(),
              "Configurações salvas em " + shell::abreviar_pessoal(shell::_caminho_env()) + ".");
    EXPECT_TRUE(fs::exists(shell::_caminho_env()));
}

TEST_F(Central, LogoNaPastaDoProgramaSubstituiOTitulo) {
    QImage logo(520, 201, QImage::Format_RGB32);
    logo.fill(Qt::darkYellow);
    fs::create_directories(programa_.caminho() / "img");
    ASSERT_TRUE(logo.save(QString::fromStdString((programa_.caminho() / "img" / "logob.png").string())));
    CentralCertidoes j;
    EXPECT_EQ(teste::rotulo_com(&j, "ORBENTA"), nullptr);
    const QLabel* imagem = j.findChildren<QLabel*>().front();
    EXPECT_EQ(imagem->pixmap().size(), QSize(260, 100)) << "100,5 arredonda para o par";
}

TEST_F(Central, TecladoComVoltaAoInicio) {
    CentralCertidoes j;
    ativar(j);
    tecla(j, Qt::Key_Return);
    EXPECT_EQ(log(), "") << "Enter sem seleção não faz nada";
    EXPECT_FALSE(j.fechamento().isActive());

    tecla(j, Qt::Key_Down);
    EXPECT_EQ(selecionados(j), std::vector<int>{0});
    for (int esperado : {1, 2, 0}) {
        tecla(j, Qt::Key_Down);
        EXPECT_EQ(selecionados(j), std::vector<int>{esperado});
        EXPECT_EQ(j.selected_index(), esperado);
    }
    tecla(j, Qt::Key_Up);
    EXPECT_EQ(selecionados(j), std::vector<int>{2});
    EXPECT_STREQ(j.cards()[2]->cor_atual(), COLOR_CARD_SELECTED);
    EXPECT_STREQ(j.cards()[0]->cor_atual(), COLOR_CARD);

    j.load_and_render();
    EXPECT_EQ(j.selected_index(), -1);
    tecla(j, Qt::Key_Up);
    EXPECT_EQ(selecionados(j), std::vector<int>{2}) << "Up sem seleção toma o último";

    tecla(j, Qt::Key_Return);
    EXPECT_EQ(j.app_escolhido(), "obito");
}

TEST_F(Central, CliqueNoCasamentoEscolheEFechaDepoisDe700ms) {
    CentralCertidoes j;
    bool fechou = false;
    j.ao_fechar([&] { fechou = true; });
    ativar(j);
    clicar(j.cards()[1]);
    EXPECT_EQ(j.selected_index(), 1);
    EXPECT_EQ(j.app_escolhido(), "casamento");
    EXPECT_NE(log().find(entrada("Certidão de Casamento", CATEGORIA, "Aberto (módulo interno)")), std::string::npos)
        << log();
    EXPECT_EQ(j.status()->text(), "Abrindo Certidão de Casamento…  a Central será encerrada.");
    EXPECT_TRUE(j.status()->styleSheet().contains(COLOR_ACCENT));
    EXPECT_TRUE(j.fechamento().isActive());
    EXPECT_EQ(j.fechamento().interval(), 700);
    EXPECT_TRUE(j.isVisible());

    clicar(j.cards()[0]);
    tecla(j, Qt::Key_Return);
    EXPECT_EQ(j.app_escolhido(), "casamento") << "um lançamento em curso não se repete";
    EXPECT_EQ(log().find("Aberto"), log().rfind("Aberto"));

    teste::disparar(j.fechamento());
    EXPECT_TRUE(fechou);
    EXPECT_FALSE(j.isVisible());
    EXPECT_EQ(j.app_escolhido(), "casamento");
}

TEST_F(Central, ExecutarCentralDevolveAFerramentaEscolhida) {
    // Runs inside the launcher's own event loop: choose the marriage tool and let the close come.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* j = qobject_cast<CentralCertidoes*>(w); j && j->isVisible()) {
                j->move_selection(+1);
                j->move_selection(+1);
                j->activate_selected();
                teste::disparar(j->fechamento());
            }
    });
    const bool sair_ao_fechar = QApplication::quitOnLastWindowClosed();
    EXPECT_EQ(executar_central(), "casamento");
    EXPECT_EQ(QApplication::quitOnLastWindowClosed(), sair_ao_fechar);
    EXPECT_NE(log().find(entrada("Certidão de Casamento", CATEGORIA, "Aberto (módulo interno)")), std::string::npos);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<CentralCertidoes*>(w), nullptr) << "a janela já não existe";
}

TEST_F(Central, EscapeFechaSemEscolha) {
    CentralCertidoes j;
    bool fechou = false;
    j.ao_fechar([&] { fechou = true; });
    ativar(j);
    tecla(j, Qt::Key_Down);
    tecla(j, Qt::Key_Escape);
    EXPECT_TRUE(fechou);
    EXPECT_EQ(j.app_escolhido(), "");
    EXPECT_EQ(log(), "");
}

TEST_F(Central, ProgramaInternoInexistente) {
    CentralCertidoes j(catalogo({{{"nome", "Futuro"}, {"app", "xyz"}}, {{"nome", "Óbito"}, {"app", "obito"}}}));
    ASSERT_EQ(j.cards().size(), 2u);
    EXPECT_FALSE(j.cards()[0]->disponivel());
    EXPECT_STREQ(j.cards()[0]->cor_atual(), COLOR_CARD_OFF);
    EXPECT_NE(teste::rotulo_com(j.cards()[0], "Programa não encontrado nesta pasta"), nullptr);
    EXPECT_NE(teste::rotulo_com(j.cards()[0], "⚠"), nullptr);
    EXPECT_EQ(j.status()->text(), "Categorias: 1   |   Aplicações: 2   |   Status: 1 não instalado(s)");

    clicar(j.cards()[0]);
    ASSERT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_EQ(dialogos_.dialogos[0].titulo, "Programa indisponível");
    EXPECT_EQ(dialogos_.dialogos[0].texto, "O programa interno \"xyz\" não existe nesta versão.");
    EXPECT_EQ(dialogos_.dialogos[0].pai, &j);
    EXPECT_NE(log().find(entrada("Futuro", "Outros", "Programa interno inválido: xyz")), std::string::npos) << log();
    EXPECT_EQ(j.app_escolhido(), "");
    EXPECT_FALSE(j.fechamento().isActive());
}

TEST_F(Central, ExternoAusenteDepoisCopiadoEAtualizado) {
    CentralCertidoes j(catalogo({{{"nome", "Ext"},
                                  {"arquivo", "ferramentas/ext.sh"},
                                  {"argumentos", {"um", " dois ", "  "}},
                                  {"icone", "🧰"}}}));
    bool fechou = false;
    j.ao_fechar([&] { fechou = true; });
    ativar(j);
    EXPECT_FALSE(j.cards()[0]->disponivel());
    clicar(j.cards()[0]);
    ASSERT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_EQ(dialogos_.dialogos[0].titulo, "Arquivo não encontrado");
    EXPECT_EQ(dialogos_.dialogos[0].texto,
              "Não foi possível localizar:\n\nferramentas/ext.sh\n\nCopie o programa para a pasta da Central e clique "
              "em Atualizar.");
    EXPECT_NE(log().find(entrada("Ext", "Outros", "Arquivo não encontrado")), std::string::npos) << log();
    EXPECT_FALSE(j.fechamento().isActive());

    const fs::path caminho = script("ferramentas/ext.sh");
    tecla(j, Qt::Key_F5);
    ASSERT_TRUE(j.cards()[0]->disponivel());
    EXPECT_EQ(j.status()->text(), "Categorias: 1   |   Aplicações: 1   |   Status: Pronto");

    clicar(j.cards()[0]);
    EXPECT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_NE(log().find(entrada("Ext", "Outros", "Executado com sucesso")), std::string::npos) << log();
    EXPECT_EQ(j.status()->text(), "Abrindo Ext…  a Central será encerrada.");
    const fs::path saida = caminho.string() + ".saida";
    ASSERT_TRUE(teste::processar_ate([&] { return teste::ler(saida).ends_with("\n[ dois ]\n"); }));
    EXPECT_EQ(teste::ler(saida), programa_.caminho().string() + "\n[um]\n[ dois ]\n");
    teste::disparar(j.fechamento());
    EXPECT_TRUE(fechou);
    EXPECT_EQ(j.app_escolhido(), "") << "um programa externo não é escolha interna";
}

TEST_F(Central, ExternoQueNaoIniciaMostraOErro) {
    teste::gravar(programa_.caminho() / "ext.exe", "sem permissão de execução");
    CentralCertidoes j(catalogo({{{"nome", "Ext"}, {"arquivo", "ext.exe"}}}));
    ASSERT_TRUE(j.cards()[0]->disponivel());
    clicar(j.cards()[0]);
    ASSERT_EQ(dialogos_.dialogos.size(), 1u);
    EXPECT_EQ(dialogos_.dialogos[0].titulo, "Erro ao abrir");
    EXPECT_TRUE(dialogos_.dialogos[0].texto.starts_with("Ocorreu um erro ao abrir Ext:\n\n"))
        << dialogos_.dialogos[0].texto;
    EXPECT_GT(dialogos_.dialogos[0].texto.size(), std::string("Ocorreu um erro ao abrir Ext:\n\n").size());
    EXPECT_NE(log().find("(Outros)\n\nErro ao executar: "), std::string::npos) << log();
    EXPECT_FALSE(j.fechamento().isActive());
}

TEST_F(Central, SemFecharAposAbrirOStatusAvisaPorUmTempo) {
    script("ext.sh");
    OpcoesCentral opcoes = catalogo({{{"nome", "Ext"}, {"arquivo", "ext.sh"}}});
    opcoes.fechar_apos_abrir = false;
    CentralCertidoes j(opcoes);
    clicar(j.cards()[0]);
    EXPECT_EQ(j.status()->text(), "Abrindo: Ext");
    EXPECT_TRUE(j.status()->styleSheet().contains(COLOR_ACCENT));
    EXPECT_FALSE(j.fechamento().isActive());
    ASSERT_TRUE(teste::processar_ate([&] { return fs::exists(programa_.caminho() / "ext.sh.saida"); }));
}

TEST_F(Central, CatalogoInvalidoMostraOErro) {
    CentralCertidoes j(OpcoesCentral{.catalogo = json::object()});
    EXPECT_TRUE(j.cards().empty());
    QLabel* erro = teste::rotulo_com(j.conteudo(), "⚠  MENU_PROGRAMAS deve ser uma lista de categorias.");
    ASSERT_NE(erro, nullptr);
    EXPECT_TRUE(erro->wordWrap());
    EXPECT_TRUE(erro->styleSheet().contains(COLOR_GOLD));
    EXPECT_EQ(j.status()->text(), "Categorias: 0   |   Aplicações: 0   |   Status: Pronto");
    j.move_selection(+1);
    j.activate_selected();
    EXPECT_EQ(j.selected_index(), -1);
}

// The panel's three announcements.
const std::vector<Informativo> TRES = {{"Um", "primeiro"}, {"Dois", "segundo"}, {"Três", "terceiro"}};

// What the panel shows: "titulo|mensagem|pontos".
std::string no_painel(const CentralCertidoes& j) {
    if (!j.painel()) return "(sem painel)";
    return j.painel()->titulo()->text().toStdString() + "|" + j.painel()->mensagem()->text().toStdString() + "|" +
           j.painel()->pontos()->text().toStdString();
}

// Rotation timers running in the window.
int rotacoes_ativas(const CentralCertidoes& j) {
    int n = 0;
    for (const auto* p : j.findChildren<PainelInformativos*>())
        n += p->findChild<QTimer*>()->isActive() ? 1 : 0;
    return n;
}

TEST_F(Central, PainelGiraACada6sEVoltaAoPrimeiro) {
    CentralCertidoes j;
    j._exibir_informativos(TRES);
    EXPECT_EQ(no_painel(j), "Um|primeiro|●  ○  ○");
    EXPECT_NE(teste::rotulo_com(j.painel(), "INFORMATIVO"), nullptr);
    QTimer& rotacao = j.painel()->rotacao();
    EXPECT_TRUE(rotacao.isActive());
    EXPECT_EQ(rotacao.interval(), 6000);
    for (const char* esperado : {"Dois|segundo|○  ●  ○", "Três|terceiro|○  ○  ●", "Um|primeiro|●  ○  ○"}) {
        teste::disparar(rotacao);
        EXPECT_EQ(no_painel(j), esperado);
        EXPECT_EQ(rotacoes_ativas(j), 1);
    }

    j.show();
    QApplication::processEvents();
    const QWidget* ultimo_card = j.cards().back();
    EXPECT_GT(j.painel()->mapTo(j.conteudo(), QPoint(0, 0)).y(),
              ultimo_card->mapTo(j.conteudo(), QPoint(0, ultimo_card->height())).y())
        << "o painel fica abaixo dos cartões";
}

// A wrapped label is no wider than its wrap width and shows every line it needs.
void quebrado_sem_corte(const QLabel* l, int largura) {
    const QMargins m = l->contentsMargins();
    EXPECT_LE(l->width(), largura + m.left() + m.right());
    EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
}

TEST_F(Central, TextosQuebradosEmJanelaLarga) {
    const std::string longo =
        "Um aviso comprido o bastante para ocupar mais de uma linha na largura de quebra do painel.";
    CentralCertidoes j;
    j._exibir_informativos({{longo, longo + " " + longo}});
    CentralCertidoes erro(OpcoesCentral{.catalogo = json::array()});
    for (CentralCertidoes* janela : {&j, &erro}) {
        janela->resize(1000, 720);
        janela->show();
    }
    QApplication::processEvents();
    quebrado_sem_corte(j.painel()->titulo(), 510);
    quebrado_sem_corte(j.painel()->mensagem(), 510);
    EXPECT_EQ(j.painel()->titulo()->x(), 0) << "alinhado à esquerda";

    QLabel* aviso = teste::rotulo_com(erro.conteudo(), "⚠  Nenhuma categoria ou programa válido em MENU_PROGRAMAS.");
    ASSERT_NE(aviso, nullptr);
    quebrado_sem_corte(aviso, 540);
    const int centro = aviso->mapTo(erro.conteudo(), aviso->rect().center()).x();
    EXPECT_NEAR(centro, erro.conteudo()->rect().center().x(), 1) << "centrado";
}

TEST_F(Central, UmInformativoNaoGiraEListaVaziaTiraOPainel) {
    CentralCertidoes j;
    j._exibir_informativos({{"Só", ""}});
    EXPECT_EQ(no_painel(j), "Só||");
    EXPECT_EQ(rotacoes_ativas(j), 0);
    j._exibir_informativos({});
    EXPECT_EQ(no_painel(j), "(sem painel)");
    EXPECT_TRUE(j.findChildren<PainelInformativos*>().isEmpty());
}

TEST_F(Central, F5MostraOPainelDeNovoDoPrimeiroComUmaSoRotacao) {
    CentralCertidoes j;
    ativar(j);
    j._exibir_informativos(TRES);
    teste::disparar(j.painel()->rotacao());
    EXPECT_EQ(no_painel(j), "Dois|segundo|○  ●  ○");
    const QPointer<PainelInformativos> antigo = j.painel();

    tecla(j, Qt::Key_F5);
    EXPECT_TRUE(antigo.isNull()) << "o painel antigo e sua rotação se foram";
    EXPECT_EQ(no_painel(j), "Um|primeiro|●  ○  ○");
    EXPECT_EQ(rotacoes_ativas(j), 1);
    EXPECT_EQ(j.findChildren<PainelInformativos*>().size(), 1);
    teste::disparar(j.painel()->rotacao());
    EXPECT_EQ(no_painel(j), "Dois|segundo|○  ●  ○");

    j.findChild<QPushButton*>("Atualizar")->click();
    EXPECT_EQ(no_painel(j), "Um|primeiro|●  ○  ○");
    EXPECT_EQ(rotacoes_ativas(j), 1);
}

// The worker, the settings and a scripted service.
class CentralComServico : public Central {
  protected:
    teste::ServidorTeste servidor_;
    teste::VariavelAmbiente com_serial_{"QUORVEL_SERIAL", "cartorio-1"};
    teste::VariavelAmbiente base_{"QUORVEL_API_BASE",
                                  "http://127.0.0.1:" + std::to_string(servidor_.porta()) + "/api/v1"};
};

TEST_F(CentralComServico, InformativosBuscadosAparecem) {
    servidor_.roteirizar({{200, R"({"informativos":[{"titulo":"<i>A</i>","mensagem":"a"},{"titulo":"B"}]})"}});
    CentralCertidoes j;
    j._carregar_informativos_async();
    ASSERT_TRUE(teste::processar_ate([&] { return j.painel() != nullptr; }));
    EXPECT_EQ(no_painel(j), "<i>A</i>|a|●  ○");
    EXPECT_EQ(j.painel()->titulo()->textFormat(), Qt::PlainText);
    EXPECT_EQ(servidor_.pedidos().at(0).consulta, "serial=cartorio-1");
    EXPECT_NE(log().find("informativos  (OK)\n\n2 informativo(s) de "), std::string::npos) << log();
}

TEST_F(CentralComServico, JanelaFechadaAntesDaRespostaDescartaALista) {
    servidor_.roteirizar({{200, R"([{"titulo":"A"}])"}});
    auto j = std::make_unique<CentralCertidoes>();
    j->_carregar_informativos_async();
    j.reset();
    ASSERT_TRUE(teste::aguardar_buscas());
    QApplication::processEvents();  // the queued hand-over finds no window
    EXPECT_NE(log().find("1 informativo(s) de "), std::string::npos) << log();
}

TEST_F(Central, ServicoMudoNaoSeguraOLancador) {
    // Declared first, so it stops last: until then it holds the request without answering.
    teste::ServidorMudo mudo;
    teste::VariavelAmbiente serial("QUORVEL_SERIAL", "cartorio-1");
    teste::VariavelAmbiente base("QUORVEL_API_BASE", "http://127.0.0.1:" + std::to_string(mudo.porta()) + "/api/v1");
    CentralCertidoes j;
    ativar(j);
    j._carregar_informativos_async();
    ASSERT_TRUE(teste::processar_ate([&] { return !mudo.recebido().empty(); }));
    tecla(j, Qt::Key_Down);
    EXPECT_EQ(j.selected_index(), 0) << "o lançador responde enquanto o serviço não responde";
    EXPECT_EQ(j.painel(), nullptr);
    EXPECT_FALSE(menu::buscas_encerradas());
}

TEST_F(CentralComServico, IdentificadorVazioNaoBusca) {
    teste::VariavelAmbiente vazio("QUORVEL_SERIAL", "   ");
    CentralCertidoes j;
    j._carregar_informativos_async();
    EXPECT_TRUE(menu::buscas_encerradas());
    EXPECT_TRUE(servidor_.pedidos().empty());
    EXPECT_EQ(j.painel(), nullptr);
}

}  // namespace
}  // namespace certidoes::menu
