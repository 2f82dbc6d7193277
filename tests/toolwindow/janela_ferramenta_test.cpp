// The tool window, offscreen: layout and texts per book type, the field
// selection file, the callbacks, Start's refusals, Stop during stage 1, the
// quota ending, the normal ending with its audit, and closing during a run.

// libvips brings glib, which names a member "signals": it comes before Qt.
#include <vips/vips8>

#include "toolwindow/janela_ferramenta.h"

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/servidor.h"
#include "apoio/simulador.h"
#include "auditoria_termos/janela_erros.h"
#include "base/csv.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "gui/apresentador.h"
#include "modelo_roteirizado.h"
#include "revisao/janela_revisao.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>

// Fontconfig keeps its font caches to the end of the process: not our leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::toolwindow {
namespace {

using gui::Apresentador;
using gui::definir_apresentador;
using gui::TipoDialogo;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Records the dialogs (and whether the audit window was open at that moment),
// answers the folder chooser, the questions and the ending's buttons, and
// records what it was asked to open.
class Gravador final : public Apresentador {
  public:
    struct Dialogo {
        TipoDialogo tipo;
        std::string titulo, texto;
        bool auditoria_aberta;
        std::string detalhes;
        bool botao_pasta = false, botao_csv = false;
    };
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        dialogos.push_back({tipo, titulo, texto,
                            pai && pai->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA) != nullptr, "", false,
                            false});
    }
    gui::AcaoFim mostrar_fim(const gui::DialogoFim& d, QWidget* pai) override {
        mostrar(d.tipo, d.titulo, d.texto, pai);
        dialogos.back().detalhes = d.detalhes;
        dialogos.back().botao_pasta = d.abrir_pasta;
        dialogos.back().botao_csv = d.abrir_csv;
        return acao_fim;
    }
    void abrir(const std::string& caminho) override { abertos.push_back(caminho); }
    std::optional<std::string> escolher_pasta(const std::string& titulo, const std::string& inicial,
                                              QWidget*) override {
        titulos_escolha.push_back(titulo);
        iniciais_escolha.push_back(inicial);
        return pasta_escolhida;
    }
    bool perguntar(const std::string& titulo, const std::string& texto, QWidget*) override {
        perguntas.push_back(titulo + "\n" + texto);
        return titulo == TITULO_FECHAR ? resposta_fechar : resposta;
    }
    std::vector<Dialogo> dialogos;
    std::vector<std::string> titulos_escolha, iniciais_escolha;
    std::optional<std::string> pasta_escolhida;
    std::vector<std::string> perguntas;
    bool resposta = false;
    bool resposta_fechar = true;
    gui::AcaoFim acao_fim = gui::AcaoFim::fechar;
    std::vector<std::string> abertos;
};

// Every transcription waits until released; the first answers one record,
// the others empty pages.
std::string um_registro(int n) {
    return n > 1 ? "[PAGINA_VAZIA_OU_ILEGIVEL]"
                 : "<<<MATRICULA 3225>>>\nAos dez dias do mes de maio de mil novecentos e trinta.";
}

class Janela : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char nome[] = "toolwindow_test";
        static char* argv[] = {nome, nullptr};
        static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
        (void)app;
        ASSERT_EQ(VIPS_INIT("toolwindow_test"), 0);
    }
    void SetUp() override { definir_apresentador(&gravador_); }
    void TearDown() override { definir_apresentador(nullptr); }

    static std::unique_ptr<JanelaFerramenta> abrir(const std::string& tipo = "casamento") {
        return std::make_unique<JanelaFerramenta>(shell::perfil_por_codigo(tipo));
    }
    // The sample book in livro_, the stand-in with `cenario` and the settings
    // that point at it, for as long as it lives.
    struct Amostra {
        std::unique_ptr<teste::SimuladorProcesso> sim;
        std::vector<std::unique_ptr<teste::VariavelAmbiente>> ambiente;
    };
    Amostra preparar_amostra(const nlohmann::json& cenario) const {
        teste::Processo gerador({GERADOR_DEMO, livro_.caminho().string()}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(gerador.esperar(), 0) << gerador.erros();
        Amostra a;
        a.sim = std::make_unique<teste::SimuladorProcesso>(SIMULADOR, cenario);
        for (const auto& [nome, valor] : {std::pair<std::string, std::string>{"GEMINI_API_BASE", a.sim->base()},
                                          {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                                          {"E_GEMINI_MODEL", "gemini-demo-extracao"}})
            a.ambiente.push_back(std::make_unique<teste::VariavelAmbiente>(nome, valor));
        return a;
    }
    // Starts the sample book in `j` and waits for its ending dialog.
    bool rodar_amostra(JanelaFerramenta& j) {
        j.show();
        filho<QLineEdit>(j, "pasta")->setText(QString::fromStdString(livro_.caminho().string()));
        filho<QLineEdit>(j, "folha")->setText("0V");
        filho<QPushButton>(j, "iniciar")->click();
        return esperar([&] { return !gravador_.dialogos.empty() && !j.rodando(); });
    }
    template <typename T>
    static T* filho(const QWidget& janela, const char* nome) {
        T* w = janela.findChild<T*>(nome);
        EXPECT_NE(w, nullptr) << nome;
        return w;
    }
    static std::string texto(const QWidget& janela, const char* nome) {
        if (auto* l = janela.findChild<QLabel*>(nome)) return l->text().toStdString();
        if (auto* e = janela.findChild<QLineEdit*>(nome)) return e->text().toStdString();
        if (auto* g = janela.findChild<QGroupBox*>(nome)) return g->title().toStdString();
        if (auto* b = janela.findChild<QAbstractButton*>(nome)) return b->text().toStdString();
        ADD_FAILURE() << nome;
        return "";
    }
    static std::vector<std::string> linhas_log(const QWidget& janela) {
        const std::string t = janela.findChild<QPlainTextEdit*>("log")->toPlainText().toStdString();
        std::vector<std::string> linhas;
        std::size_t inicio = 0;
        for (auto fim = t.find('\n'); fim != std::string::npos; inicio = fim + 1, fim = t.find('\n', inicio))
            linhas.push_back(t.substr(inicio, fim - inicio));
        EXPECT_EQ(inicio, t.size()) << "every line ends with a line break";
        return linhas;
    }
    static bool esperar(const std::function<bool()>& condicao) { return QTest::qWaitFor(condicao, 60000); }

    nlohmann::ordered_json selecao_salva(const std::string& tipo = "casamento") const {
        return nlohmann::ordered_json::parse(teste::ler(programa_.caminho() / ("config_campos_" + tipo + ".json")));
    }
    void foto(const std::string& nome) const {
        const vips::VImage img =
            (vips::VImage::black(2600, 900, vips::VImage::option()->set("bands", 3)) + 200).cast(VIPS_FORMAT_UCHAR);
        img.write_to_file((livro_ / nome).c_str());
    }
    // Fills the folder and the first sheet and presses Start.
    void iniciar(JanelaFerramenta& j, const std::string& pasta) const {
        filho<QLineEdit>(j, "pasta")->setText(QString::fromStdString(pasta));
        filho<QLineEdit>(j, "folha")->setText("1");
        filho<QPushButton>(j, "iniciar")->click();
    }
    static void esperar_estado_ocioso(const JanelaFerramenta& j) {
        EXPECT_FALSE(j.rodando());
        EXPECT_TRUE(filho<QPushButton>(j, "iniciar")->isEnabled());
        EXPECT_FALSE(filho<QPushButton>(j, "parar")->isEnabled());
    }

    teste::PastaPrograma programa_;  // no .env there: the environment decides
    teste::VariavelAmbiente chave_{"GEMINI_API_KEY", "chave-teste"};
    teste::VariavelAmbiente modelo_t_{"T_GEMINI_MODEL", "modelo-t"};
    teste::VariavelAmbiente modelo_e_{"E_GEMINI_MODEL", "modelo-e"};
    teste::VariavelAmbiente escala_{"GEMINI_ESPERA_ESCALA", "0"};
    teste::PastaTemporaria livro_;
    Gravador gravador_;
};

void esperar_fonte(const QWidget* w, int pontos, bool negrito = false) {
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->font().families().value(0), "Arial") << w->objectName().toStdString();
    EXPECT_TRUE(w->font().families().contains("Liberation Sans"));
    EXPECT_EQ(w->font().pointSize(), pontos) << w->objectName().toStdString();
    EXPECT_EQ(w->font().bold(), negrito) << w->objectName().toStdString();
}

TEST_F(Janela, TextosEGradeDeCadaTipo) {
    struct Caso {
        std::string tipo, nome;
        bool produto, dica;
        std::vector<std::string> coluna0, coluna1;
    };
    const std::vector<Caso> casos = {
        {"casamento",
         "Casamento",
         true,
         true,
         {"Data do Registro", "Livro", "Folha", "Termo", "Nome do Noivo (solteiro)", "Novo Nome do Noivo"},
         {"Sexo do Noivo", "Nome da Noiva (solteira)", "Novo Nome da Noiva", "Sexo da Noiva", "Data do Casamento"}},
        {"nascimento",
         "Nascimento",
         true,
         true,
         {"Data do Registro", "Livro", "Folhas", "Termo", "Nome do Registrado", "Sexo do Registrado"},
         {"Filiação 1 (pai)", "Sexo da Filiação 1", "Filiação 2 (mãe)", "Sexo da Filiação 2", "Data do Nascimento"}},
        {"obito",
         "Obito",
         false,
         false,
         {"Data do Registro", "Livro", "Folhas", "Termo", "Nome do Obituado", "Sexo do Obituado"},
         {"Filiação 1 (pai)", "Sexo da Filiação 1", "Filiação 2 (mãe)", "Sexo da Filiação 2", "Data do Óbito",
          "Cor da Pele", "Indigente"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        const auto j = abrir(c.tipo);
        EXPECT_EQ(j->windowTitle().toStdString(), "CSV Certidao de " + c.nome + " v1.0");
        EXPECT_EQ(j->size(), QSize(760, 900));
        EXPECT_EQ(j->minimumSize(), QSize(700, 800));
        EXPECT_EQ(j->findChild<QLabel*>("titulo_produto") != nullptr, c.produto);
        if (c.produto) {
            EXPECT_EQ(texto(*j, "titulo_produto"), "ORBENTA");
            esperar_fonte(j->findChild<QLabel*>("titulo_produto"), 20, true);
        }
        EXPECT_EQ(j->findChild<QLabel*>("dica_0v") != nullptr, c.dica);
        if (c.dica) {
            EXPECT_EQ(texto(*j, "dica_0v"), "Inicio de livro: informe 0V — a 1a pagina corresponde a capa em branco.");
        }
        EXPECT_EQ(texto(*j, "cabecalho"), "CSV Certidao de " + c.nome);
        EXPECT_EQ(texto(*j, "subtitulo"), "Etapa 1: JPG/TIF -> TXT   |   Etapa 2: TXT -> CSV (" + c.nome + ")");
        EXPECT_EQ(texto(*j, "iniciar"), "Iniciar Transcricao + Extracao (" + c.nome + ")");

        // Grid: six in column 0, the rest in column 1 from row 0.
        auto* grade = filho<QGroupBox>(*j, "campos")->findChild<QGridLayout*>();
        ASSERT_NE(grade, nullptr);
        std::vector<std::vector<std::string>> colunas(2);
        const auto& campos = shell::perfil_por_codigo(c.tipo).CAMPOS_EXTRACAO;
        for (std::size_t i = 0; i < campos.size(); ++i) {
            auto* caixa = filho<QCheckBox>(*j, ("campo_" + campos[i].ia).c_str());
            int linha = -1, coluna = -1, n1 = 0, n2 = 0;
            grade->getItemPosition(grade->indexOf(caixa), &linha, &coluna, &n1, &n2);
            ASSERT_TRUE(coluna == 0 || coluna == 1);
            EXPECT_EQ(linha, static_cast<int>(colunas[static_cast<std::size_t>(coluna)].size()));
            colunas[static_cast<std::size_t>(coluna)].push_back(caixa->text().toStdString());
            EXPECT_TRUE(caixa->isChecked());
        }
        EXPECT_EQ(colunas[0], c.coluna0);
        EXPECT_EQ(colunas[1], c.coluna1);
        EXPECT_EQ(texto(*j, "contador"), fmt::format("{0} de {0} campos", campos.size()));
        EXPECT_EQ(j->_obter_campos_selecionados().size(), campos.size());
    }
}

TEST_F(Janela, ElementosFontesECores) {
    const auto j = abrir();
    const std::vector<std::pair<const char*, const char*>> grupos = {
        {"etapa1", "  Etapa 1 - Transcricao  (JPG/TIF -> TXT)  "},
        {"nomenclatura", "  Nomenclatura Arquivistica  "},
        {"etapa2", "  Etapa 2 - Extracao  (TXT -> CSV)  "},
        {"campos", "  Campos para Extracao  "},
        {"livro_lote", "  Livro do Lote (opcional)  "},
        {"grupo_log", "  Log  "},
    };
    for (const auto& [nome, titulo] : grupos)
        EXPECT_EQ(texto(*j, nome), titulo);
    const std::vector<std::pair<const char*, const char*>> textos = {
        {"rotulo_pasta", "Pasta:"},
        {"procurar", "Procurar..."},
        {"rotulo_folha", "No da 1a folha:"},
        {"rotulo_lado", "Lado numerado:"},
        {"direita", "Direita"},
        {"esquerda", "Esquerda"},
        {"selecionar_todos", "Selecionar Todos"},
        {"limpar_selecao", "Limpar Selecao"},
        {"explicacao_livro",
         "Se souber o numero do Livro, informe aqui — sobrepoe o marcador e a IA em todas as linhas do CSV."},
        {"rotulo_livro", "No do Livro:"},
        {"parar", "Parar"},
        {"status", "Aguardando..."},
        {"arquivo", ""},
        {"pasta", ""},
        {"folha", ""},
        {"livro", ""},
    };
    for (const auto& [nome, t] : textos)
        EXPECT_EQ(texto(*j, nome), t) << nome;

    const std::vector<std::tuple<const char*, int, bool>> fontes = {
        {"cabecalho", 15, true},  {"subtitulo", 9, false},        {"rotulo_pasta", 9, false},   {"pasta", 9, false},
        {"etapa1", 9, true},      {"nomenclatura", 8, false},     {"dica_0v", 8, false},        {"etapa2", 9, true},
        {"campos", 8, false},     {"selecionar_todos", 8, false}, {"limpar_selecao", 8, false}, {"contador", 8, false},
        {"livro_lote", 8, false}, {"explicacao_livro", 8, false}, {"rotulo_livro", 9, false},   {"livro", 10, false},
        {"iniciar", 11, true},    {"parar", 11, false},           {"status", 10, false},        {"arquivo", 9, false},
        {"grupo_log", 9, false},
    };
    for (const auto& [nome, pontos, negrito] : fontes)
        esperar_fonte(j->findChild<QWidget*>(nome), pontos, negrito);

    for (const char* cinza : {"subtitulo", "dica_0v", "explicacao_livro", "arquivo"})
        EXPECT_EQ(filho<QLabel>(*j, cinza)->palette().color(QPalette::WindowText), QColor("#555")) << cinza;
    EXPECT_EQ(filho<QLabel>(*j, "contador")->palette().color(QPalette::WindowText), QColor("#1a73e8"));
    EXPECT_EQ(filho<QPushButton>(*j, "parar")->palette().color(QPalette::Active, QPalette::ButtonText), QColor("red"));
    for (const char* nome : {"status", "arquivo"})
        EXPECT_EQ(filho<QLabel>(*j, nome)->textFormat(), Qt::PlainText) << nome;

    // Character widths: the first sheet and book fields are sized in "0"s of their font.
    const auto largura = [&](const char* nome, int n) {
        auto* c = filho<QLineEdit>(*j, nome);
        EXPECT_GE(c->minimumWidth(), c->fontMetrics().horizontalAdvance(QString(n, '0'))) << nome;
    };
    largura("pasta", 52);
    largura("folha", 8);
    largura("livro", 10);
    auto* iniciar = filho<QPushButton>(*j, "iniciar");
    EXPECT_GE(iniciar->minimumWidth(), iniciar->fontMetrics().horizontalAdvance(QString(32, '0')));
    EXPECT_GE(iniciar->minimumWidth(), iniciar->fontMetrics().horizontalAdvance(iniciar->text()));

    EXPECT_TRUE(filho<QRadioButton>(*j, "direita")->isChecked());
    EXPECT_FALSE(filho<QRadioButton>(*j, "esquerda")->isChecked());
    auto* barra = filho<QProgressBar>(*j, "barra");
    EXPECT_EQ(barra->minimum(), 0);
    EXPECT_EQ(barra->maximum(), 100);
    EXPECT_EQ(barra->value(), 0);
    EXPECT_EQ(barra->maximumWidth(), 700);
    esperar_estado_ocioso(*j);

    auto* log = filho<QPlainTextEdit>(*j, "log");
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(log->font().families(), (QStringList{"Consolas", "Liberation Mono", "DejaVu Sans Mono"}));
    EXPECT_EQ(log->font().pointSize(), 8);
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor("#0f0"));
    EXPECT_EQ(log->palette().color(QPalette::Base), QColor("#111"));

    // Rows of a label and a fixed-width field sit in the middle of their frame,
    // as do the buttons and the explanation above the book row.
    j->show();
    QApplication::processEvents();
    const std::vector<std::tuple<const char*, const char*, const QWidget*>> linhas = {
        {"rotulo_folha", "esquerda", filho<QGroupBox>(*j, "nomenclatura")},
        {"rotulo_livro", "livro", filho<QGroupBox>(*j, "livro_lote")},
        {"iniciar", "parar", j.get()},
    };
    for (const auto& [primeiro, ultimo, moldura] : linhas) {
        const int esquerda = filho<QWidget>(*j, primeiro)->mapTo(moldura, QPoint(0, 0)).x();
        auto* fim = filho<QWidget>(*j, ultimo);
        const int direita = moldura->width() - fim->mapTo(moldura, QPoint(fim->width(), 0)).x();
        EXPECT_NEAR(esquerda, direita, 2) << primeiro;
    }
    EXPECT_TRUE(filho<QLabel>(*j, "explicacao_livro")->alignment() & Qt::AlignHCenter);
}

TEST_F(Janela, SelecaoSalvaAoAbrirEACadaMudanca) {
    const auto j = abrir();
    const nlohmann::ordered_json aberta = selecao_salva();
    ASSERT_EQ(aberta.size(), 11u);
    for (const auto& [campo, marcado] : aberta.items())
        EXPECT_EQ(marcado, true) << campo;
    EXPECT_EQ(aberta.begin().key(), "DATA_REGISTRO");

    filho<QPushButton>(*j, "limpar_selecao")->click();
    EXPECT_EQ(texto(*j, "contador"), "0 de 11 campos");
    filho<QCheckBox>(*j, "campo_TERMO")->click();
    EXPECT_EQ(texto(*j, "contador"), "1 de 11 campos");
    EXPECT_EQ(j->_obter_campos_selecionados(), std::vector<std::string>{"TERMO"});
    const nlohmann::ordered_json so_termo = selecao_salva();
    for (const auto& [campo, marcado] : so_termo.items())
        EXPECT_EQ(marcado, campo == "TERMO") << campo;

    filho<QPushButton>(*j, "selecionar_todos")->click();
    EXPECT_EQ(texto(*j, "contador"), "11 de 11 campos");
    EXPECT_EQ(selecao_salva(), aberta);
}

TEST_F(Janela, SelecaoCarregadaDoArquivo) {
    teste::gravar(programa_.caminho() / "config_campos_obito.json", R"({"LIVRO": false, "DESCONHECIDO": true})");
    const auto j = abrir("obito");
    EXPECT_FALSE(filho<QCheckBox>(*j, "campo_LIVRO")->isChecked());
    EXPECT_TRUE(filho<QCheckBox>(*j, "campo_INDIGENTE")->isChecked());
    EXPECT_EQ(texto(*j, "contador"), "12 de 13 campos");
    const nlohmann::ordered_json salva = selecao_salva("obito");
    EXPECT_EQ(salva.size(), 13u);
    EXPECT_FALSE(salva.contains("DESCONHECIDO"));
    EXPECT_EQ(salva["LIVRO"], false);
}

// A selection that cannot be saved (a folder where its file goes) is said in
// the window, once per kind of failure, until a save succeeds again.
TEST_F(Janela, SelecaoQueNaoSalvaAvisaNaJanelaUmaVez) {
    namespace fs = std::filesystem;
    const fs::path arquivo = programa_.caminho() / "config_campos_casamento.json";
    fs::create_directory(arquivo);
    const auto j = abrir();
    const std::string aviso = "[AVISO] A seleção de campos não pôde ser salva em " + programa_.caminho().string();
    ASSERT_EQ(linhas_log(*j).size(), 1u);
    EXPECT_THAT(linhas_log(*j)[0], StartsWith(aviso));
    EXPECT_EQ(texto(*j, "status"), "A seleção de campos não foi salva; veja o aviso no log.");
    filho<QCheckBox>(*j, "campo_TERMO")->click();
    filho<QPushButton>(*j, "limpar_selecao")->click();
    EXPECT_EQ(linhas_log(*j).size(), 1u) << "every change saves: the warning is not repeated";

    fs::remove(arquivo);
    filho<QCheckBox>(*j, "campo_TERMO")->click();
    EXPECT_EQ(selecao_salva()["TERMO"], true);
    EXPECT_EQ(linhas_log(*j).size(), 1u);

    fs::remove(arquivo);
    fs::create_directory(arquivo);
    filho<QCheckBox>(*j, "campo_LIVRO")->click();
    ASSERT_EQ(linhas_log(*j).size(), 2u) << "failing again after a save is said again";
    EXPECT_THAT(linhas_log(*j)[1], StartsWith(aviso));
}

TEST_F(Janela, ConfiguracoesAbreODialogo) {
    const auto j = abrir();
    auto* b = filho<QPushButton>(*j, "configuracoes");
    EXPECT_EQ(b->text(), "Configurações…");
    b->click();
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Configurações");
    EXPECT_TRUE(linhas_log(*j).empty()) << "not saved: nothing to say";
}

TEST_F(Janela, EscolhaDaPasta) {
    const auto j = abrir();
    auto* pasta = filho<QLineEdit>(*j, "pasta");
    QTest::keyClicks(pasta, "/fotos/digitada");
    EXPECT_EQ(pasta->text(), "/fotos/digitada");
    gravador_.pasta_escolhida = "/fotos/livro 31";
    filho<QPushButton>(*j, "procurar")->click();
    EXPECT_EQ(pasta->text(), "/fotos/livro 31");
    gravador_.pasta_escolhida.reset();  // cancelled
    filho<QPushButton>(*j, "procurar")->click();
    EXPECT_EQ(pasta->text(), "/fotos/livro 31");
    EXPECT_EQ(gravador_.titulos_escolha, (std::vector<std::string>(2, "Selecione a pasta das imagens JPG/TIF")));
}

TEST_F(Janela, LogEProgresso) {
    const auto j = abrir();
    j->_log("primeira");
    j->_log("<b>texto do modelo</b>");
    EXPECT_THAT(linhas_log(*j), ElementsAre("primeira", "<b>texto do modelo</b>"));

    std::string longa;
    for (int i = 0; i < 130; ++i)
        longa += "ç";
    std::string cortada;
    for (int i = 0; i < 120; ++i)
        cortada += "ç";
    j->_cb_trans(80, longa);
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 80);
    EXPECT_EQ(texto(*j, "status"), "[Etapa 1 — Transcricao]  80%");
    EXPECT_EQ(texto(*j, "arquivo"), cortada);
    EXPECT_EQ(linhas_log(*j).back(), "[T1] " + longa);

    j->_cb_trans(250, "");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 100);
    EXPECT_EQ(texto(*j, "status"), "[Etapa 1 — Transcricao]  100%");
    EXPECT_EQ(texto(*j, "arquivo"), cortada);
    EXPECT_EQ(linhas_log(*j).size(), 3u);

    j->_cb_extr(-5, 3, 1, "certidao_3225.txt");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 0);
    EXPECT_EQ(texto(*j, "status"), "[Etapa 2 — Extracao]  OK:3  Erro:1");
    EXPECT_EQ(texto(*j, "arquivo"), "certidao_3225.txt");
    EXPECT_EQ(linhas_log(*j).size(), 3u);  // nothing logged

    // The pane follows the end.
    j->show();
    for (int i = 0; i < 200; ++i)
        j->_log(fmt::format("linha {}", i));
    QApplication::processEvents();
    const QScrollBar* rolagem = filho<QPlainTextEdit>(*j, "log")->verticalScrollBar();
    EXPECT_GT(rolagem->maximum(), 0);
    EXPECT_EQ(rolagem->value(), rolagem->maximum());
}

TEST_F(Janela, RecusasDoIniciar) {
    struct Caso {
        const char* nome;
        std::string pasta;
        std::optional<std::string> chave, modelo_t, modelo_e;
        bool sem_campos;
        std::string folha;
        TipoDialogo tipo;
        std::string titulo, texto, linha_painel;
    };
    const std::string erro_modelo = "Falha de identificação do modelo de IA\n\nSem modelo configurado para: ";
    const std::vector<Caso> casos = {
        {"pasta e chave", "  ", std::nullopt, "t", "e", false, "1", TipoDialogo::aviso, "Aviso",
         "Selecione a pasta das imagens.", ""},
        {"chave", "/fotos", "", "t", "e", false, "1", TipoDialogo::aviso, "Aviso",
         "Chave Gemini não configurada para este cartório.", ""},
        {"dois modelos", "/fotos", "k", std::nullopt, std::nullopt, false, "1", TipoDialogo::erro, "Erro",
         erro_modelo + "Etapa 1, Etapa 2.", "ERRO — Falha de identificação do modelo de IA (Etapa 1, Etapa 2)"},
        {"modelo 2", "/fotos", "k", "t", "", false, "1", TipoDialogo::erro, "Erro", erro_modelo + "Etapa 2.",
         "ERRO — Falha de identificação do modelo de IA (Etapa 2)"},
        {"campos", "/fotos", "k", "t", "e", true, "1", TipoDialogo::aviso, "Aviso",
         "Selecione ao menos um campo para extracao.", ""},
        {"folha", "/fotos", "k", "t", "e", false, "   ", TipoDialogo::aviso, "Aviso",
         "Informe o No da 1a folha.\nO preenchimento deste campo e obrigatorio.", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::VariavelAmbiente chave("GEMINI_API_KEY", c.chave);
        teste::VariavelAmbiente modelo_t("T_GEMINI_MODEL", c.modelo_t);
        teste::VariavelAmbiente modelo_e("E_GEMINI_MODEL", c.modelo_e);
        gravador_.dialogos.clear();
        std::filesystem::remove(programa_.caminho() / "config_campos_casamento.json");
        const auto j = abrir();
        if (c.sem_campos) filho<QPushButton>(*j, "limpar_selecao")->click();
        filho<QLineEdit>(*j, "pasta")->setText(QString::fromStdString(c.pasta));
        filho<QLineEdit>(*j, "folha")->setText(QString::fromStdString(c.folha));
        filho<QPushButton>(*j, "iniciar")->click();
        ASSERT_EQ(gravador_.dialogos.size(), 1u);
        EXPECT_EQ(gravador_.dialogos[0].tipo, c.tipo);
        EXPECT_EQ(gravador_.dialogos[0].titulo, c.titulo);
        EXPECT_EQ(gravador_.dialogos[0].texto, c.texto);
        EXPECT_EQ(linhas_log(*j),
                  c.linha_painel.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.linha_painel});
        // Nothing started, nothing changed.
        esperar_estado_ocioso(*j);
        EXPECT_FALSE(j->execucao_em_andamento());
        EXPECT_EQ(texto(*j, "status"), "Aguardando...");
        QApplication::processEvents();
        EXPECT_EQ(gravador_.dialogos.size(), 1u);
    }
}

TEST_F(Janela, PararNaEtapa1ENovaExecucao) {
    foto("1.jpg");
    const auto j = abrir();
    teste::ModeloRoteirizado modelo(0, um_registro);
    j->definir_servicos_etapa1(modelo.servicos());
    iniciar(*j, livro_.caminho().string());
    EXPECT_TRUE(j->rodando());
    EXPECT_FALSE(filho<QPushButton>(*j, "iniciar")->isEnabled());
    EXPECT_TRUE(filho<QPushButton>(*j, "parar")->isEnabled());
    EXPECT_EQ(texto(*j, "status"), "Iniciando Etapa 1 — Transcricao...");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 0);

    ASSERT_TRUE(esperar([&] { return modelo.chamadas() > 0; }));
    filho<QPushButton>(*j, "parar")->click();
    EXPECT_EQ(texto(*j, "status"), "Parando...");
    EXPECT_FALSE(filho<QPushButton>(*j, "iniciar")->isEnabled());
    EXPECT_FALSE(filho<QPushButton>(*j, "parar")->isEnabled());
    modelo.liberar();
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty(); }));

    const std::string sep(60, '=');
    // Each Start opens with a line of its date and time.
    EXPECT_THAT(linhas_log(*j),
                ElementsAre(StartsWith("────────── Início: "), sep, "ETAPA 1 — Transcricao JPG/TIF -> TXT", sep,
                            ">> Solicitado parar...", "  [ATENCAO T1] Interrompido durante a transcrição.",
                            "Etapa 1 concluida: 0 TXT em ", ">> Execucao interrompida pelo usuario."));
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_EQ(gravador_.dialogos[0].tipo, TipoDialogo::aviso);
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Interrompido");
    EXPECT_EQ(
        gravador_.dialogos[0].texto,
        "Execucao parada pelo usuario.\n\nOK (CSV)  : 0\nErros     : 0\n\nCSV : (nao gerado)\nLOG : (nao gerado)");
    EXPECT_EQ(texto(*j, "status"), "Interrompido  OK:0  Erro:0");
    EXPECT_EQ(texto(*j, "arquivo"), "");
    esperar_estado_ocioso(*j);

    // Start again: the stop flag is cleared, stage 1 runs through, stage 2
    // reads the book number typed meanwhile and the run ends normally.
    gravador_.dialogos.clear();
    teste::ModeloRoteirizado outro(0, um_registro);
    outro.liberar();
    j->definir_servicos_etapa1(outro.servicos());
    j->definir_servicos_etapa2({.chamar = [](std::string_view) {
        return std::string("NOME_NOIVO_SOLTEIRO|||Jose\nNOME_NOIVA_SOLTEIRA|||Maria\nLIVRO|||7");
    }});
    filho<QLineEdit>(*j, "livro")->setText("31");
    filho<QPushButton>(*j, "iniciar")->click();
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty(); }));
    EXPECT_EQ(gravador_.dialogos[0].tipo, TipoDialogo::informacao);
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Processamento Concluido");
    EXPECT_THAT(gravador_.dialogos[0].texto,
                StartsWith("OK (CSV)  : 1\nErros     : 0\n\nCSV : " + (livro_ / "certidoes_casamento_").string()));
    const auto linhas = linhas_log(*j);
    EXPECT_THAT(linhas, testing::Contains("ETAPA 2 — Extracao TXT -> CSV  (1 arquivo(s))"));
    EXPECT_THAT(linhas, testing::Contains(StartsWith("[T1] [transcrição] ")));
    EXPECT_THAT(linhas, testing::Contains("LIVRO MANUAL — '31' será gravado em TODAS as 1 linha(s) do CSV (sobrepõe "
                                          "marcador e IA)"));
    EXPECT_EQ(linhas.back(), "AUDITORIA — 0 termo(s) justificado(s) por arquivos_N, 0 ausente(s) sem justificativa.");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 100);
    EXPECT_EQ(texto(*j, "arquivo"), "");
    EXPECT_EQ(texto(*j, "status"), "Concluido  OK:1  Erro:0");
    esperar_estado_ocioso(*j);
}

TEST_F(Janela, CotaEsgotadaNaEtapa1) {
    foto("1.jpg");
    teste::ServidorTeste servidor;
    servidor.responder_com([](const teste::PedidoRecebido& p) -> teste::RespostaRoteirizada {
        if (p.metodo == "GET") return {200, R"({"models":[]})"};
        return {429, teste::erro_gemini(429, "You exceeded your current quota", "RESOURCE_EXHAUSTED")};
    });
    teste::VariavelAmbiente base("GEMINI_API_BASE", servidor.base());
    const auto j = abrir();
    iniciar(*j, livro_.caminho().string());
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty(); }));

    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Interrompido");
    EXPECT_EQ(gravador_.dialogos[0].texto,
              "COTA DA API ESGOTADA — execucao interrompida automaticamente.\nVerifique o plano/faturamento da chave "
              "Gemini deste cartorio.\n\nOK (CSV)  : 0\nErros     : 0\n\nCSV : (nao gerado)\nLOG : (nao gerado)");
    const auto linhas = linhas_log(*j);
    EXPECT_THAT(linhas, testing::Not(testing::Contains(">> Solicitado parar...")));
    EXPECT_THAT(linhas, testing::Contains("  [ATENCAO T1] Interrompido durante a transcrição."));
    EXPECT_EQ(linhas.back(), ">> Execucao interrompida pelo usuario.");
    EXPECT_EQ(texto(*j, "status"), "Interrompido  OK:0  Erro:0");
    esperar_estado_ocioso(*j);

    // Start clears the quota flag: the next run, stopped by the operator, says so.
    gravador_.dialogos.clear();
    teste::ModeloRoteirizado modelo(0, um_registro);
    j->definir_servicos_etapa1(modelo.servicos());
    iniciar(*j, livro_.caminho().string());
    ASSERT_TRUE(esperar([&] { return modelo.chamadas() > 0; }));
    filho<QPushButton>(*j, "parar")->click();
    modelo.liberar();
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty(); }));
    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    EXPECT_EQ(
        gravador_.dialogos[0].texto,
        "Execucao parada pelo usuario.\n\nOK (CSV)  : 0\nErros     : 0\n\nCSV : (nao gerado)\nLOG : (nao gerado)");
    esperar_estado_ocioso(*j);
}

// What each ending does to the bar, the status line and the file line, with
// the dialog it shows.
TEST_F(Janela, BarraEStatusDeCadaFinal) {
    struct Caso {
        execucao::Final::Tipo tipo;
        int barra;
        std::string status, arquivo, titulo;
        TipoDialogo dialogo;
    };
    const std::vector<Caso> casos = {
        {execucao::Final::Tipo::normal, 100, "Concluido  OK:0  Erro:0", "", "Processamento Concluido",
         TipoDialogo::informacao},
        {execucao::Final::Tipo::parado, 40, "Interrompido  OK:0  Erro:0", "", "Interrompido", TipoDialogo::aviso},
        {execucao::Final::Tipo::falha, 40, "Erro durante o processamento.", "1.jpg [direita]", "Erro",
         TipoDialogo::erro},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.titulo);
        gravador_.dialogos.clear();
        const auto j = abrir();
        j->_cb_trans(40, "1.jpg [direita]");
        j->_set_botoes(true);
        execucao::Final fim;
        fim.tipo = c.tipo;
        fim.mensagem = "Etapa 1 falhou:\nsem acesso";
        if (c.tipo == execucao::Final::Tipo::normal) j->_fim_ok(fim);
        if (c.tipo == execucao::Final::Tipo::parado) j->_fim_parado(fim);
        if (c.tipo == execucao::Final::Tipo::falha) j->_fim_com_erro(fim.mensagem);
        EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), c.barra);
        EXPECT_EQ(texto(*j, "status"), c.status);
        EXPECT_EQ(texto(*j, "arquivo"), c.arquivo);
        ASSERT_EQ(gravador_.dialogos.size(), 1u);
        EXPECT_EQ(gravador_.dialogos[0].titulo, c.titulo);
        EXPECT_EQ(gravador_.dialogos[0].tipo, c.dialogo);
        if (c.tipo == execucao::Final::Tipo::falha) {
            EXPECT_EQ(gravador_.dialogos[0].texto, fim.mensagem);
        }
        esperar_estado_ocioso(*j);
    }
}

TEST_F(Janela, RevisarSoComCsvDaEtapa2NaPasta) {
    const auto j = abrir();
    auto* revisar = filho<QPushButton>(*j, "revisar");
    auto* pasta = filho<QLineEdit>(*j, "pasta");
    EXPECT_FALSE(revisar->isEnabled());
    pasta->setText(QString::fromStdString(livro_.caminho().string()));
    EXPECT_FALSE(revisar->isEnabled());  // photos, but no stage-2 CSV yet
    base::gravar_csv(livro_ / "certidoes_casamento_20250307_140509.csv", {"Arquivo", "Termo"}, {});
    pasta->setText(QString::fromStdString((livro_ / "").string()));
    EXPECT_TRUE(revisar->isEnabled());
    base::gravar_csv(livro_ / "certidoes_obito_20250307_140509.csv", {"Arquivo", "TERMO"}, {});
    std::filesystem::remove(livro_ / "certidoes_casamento_20250307_140509.csv");
    pasta->setText(QString::fromStdString(livro_.caminho().string()));
    EXPECT_FALSE(revisar->isEnabled());  // another type's CSV is not this tool's
}

TEST_F(Janela, FimNormalComAuditoria) {
    const auto csv = livro_ / "certidoes_casamento_20250307_140509.csv";
    base::gravar_csv(
        csv, {"Arquivo", "Termo"},
        {{{"Arquivo", "certidao_1.txt"}, {"Termo", "1"}}, {{"Arquivo", "certidao_3.txt"}, {"Termo", "3"}}});
    const auto j = abrir();
    j->show();
    execucao::Final f;
    f.ok = 3;
    f.erro = 12;
    f.csv_path = csv.string();
    f.log_path = (livro_ / "extracao_log.txt").string();
    f.pasta = livro_.caminho().string();
    for (int i = 1; i <= 12; ++i)
        f.erros.push_back(fmt::format("certidao_{}.txt: falha", i));
    // "Abrir CSV" opens what the audit wrote beside the CSV: the spreadsheet.
    gravador_.acao_fim = gui::AcaoFim::abrir_csv;
    j->_fim_ok(f);
    EXPECT_THAT(gravador_.abertos, ElementsAre((livro_ / "certidoes_casamento_20250307_140509.xlsx").string()));
    EXPECT_TRUE(gravador_.dialogos.at(0).botao_pasta);
    EXPECT_TRUE(gravador_.dialogos.at(0).botao_csv);

    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    const auto& d = gravador_.dialogos[0];
    EXPECT_EQ(d.tipo, TipoDialogo::informacao);
    EXPECT_EQ(d.titulo, "Processamento Concluido");
    EXPECT_THAT(d.texto, StartsWith("OK (CSV)  : 3\nErros     : 12\n\nCSV : " + csv.string() + "\nLOG : " + f.log_path +
                                    "\n\nArquivos com erro:\n  certidao_1.txt: falha\n"));
    EXPECT_THAT(d.texto, testing::EndsWith("\n  certidao_10.txt: falha\n  ... e mais 2 (ver log)"));
    EXPECT_FALSE(d.auditoria_aberta);  // the audit comes after the dialog is closed
    auto* auditoria = j->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA);
    ASSERT_NE(auditoria, nullptr);
    EXPECT_TRUE(auditoria->isVisible());
    EXPECT_THAT(linhas_log(*j),
                ElementsAre("PLANILHA — " + (livro_ / "certidoes_casamento_20250307_140509.xlsx").string(),
                            "AUDITORIA — 0 termo(s) justificado(s) por arquivos_N, 1 ausente(s) sem justificativa.",
                            "AUDITORIA — TERMO 2 ausente na sequencia, sem arquivo correspondente em arquivos_N."));
    EXPECT_EQ(texto(*j, "status"), "Concluido  OK:3  Erro:12");
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 100);
    esperar_estado_ocioso(*j);

    // The report's "Revisar..." opens the review of that folder beside the tool.
    QTest::mouseClick(filho<QPushButton>(*auditoria, "revisar"), Qt::LeftButton);
    auto* revisao = j->findChild<revisao::JanelaRevisao*>(revisao::NOME_OBJETO_JANELA_REVISAO);
    ASSERT_NE(revisao, nullptr);
    EXPECT_TRUE(revisao->isVisible());
    EXPECT_EQ(revisao->livro().csv, csv);
    revisao->close();

    // No CSV: nothing after "CSV : ", the stage's message in the error block, no audit.
    auditoria->close();
    execucao::Final sem_csv;
    sem_csv.erros = {"Nenhum TXT encontrado em arquivos."};
    j->_fim_ok(sem_csv);
    EXPECT_EQ(
        gravador_.dialogos.back().texto,
        "OK (CSV)  : 0\nErros     : 0\n\nCSV : \nLOG : \n\nArquivos com erro:\n  Nenhum TXT encontrado em arquivos.");
    EXPECT_EQ(linhas_log(*j).size(), 3u);

    // A CSV that vanished: the audit's failure goes to the pane.
    sem_csv.csv_path = (livro_ / "sumiu.csv").string();
    j->_fim_ok(sem_csv);
    EXPECT_THAT(linhas_log(*j).back(), StartsWith("AUDITORIA — nao executada: "));
}

// A whole run of the sample book against the simulator, from the Start button
// to the audit window.
// A per-minute limit: the workers wait the service's delay, the log pane says
// so, and the book ends as usual.
TEST_F(Janela, LimitePorMinutoApareceNoPainelEOLivroTermina) {
    nlohmann::json cenario = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
    cenario["limite_por_minuto"] = 4;
    cenario["janela_limite_ms"] = 1000;
    const Amostra amostra = preparar_amostra(cenario);
    const auto j = abrir();
    ASSERT_TRUE(rodar_amostra(*j));
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Processamento Concluido");
    EXPECT_THAT(linhas_log(*j), testing::Contains(StartsWith("limite por minuto: aguardando ")));
    if (auto* auditoria = j->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA)) auditoria->close();
    esperar_estado_ocioso(*j);
}

TEST_F(Janela, LivroDeAmostraContraOSimuladorAteAAuditoria) {
    const Amostra amostra = preparar_amostra(nlohmann::json::parse(std::ifstream(CENARIO_DEMO)));
    const auto j = abrir();
    ASSERT_TRUE(rodar_amostra(*j));

    ASSERT_EQ(gravador_.dialogos.size(), 1u);
    const auto& d = gravador_.dialogos[0];
    EXPECT_EQ(d.tipo, TipoDialogo::informacao);
    EXPECT_EQ(d.titulo, "Processamento Concluido");
    EXPECT_THAT(d.texto,
                StartsWith("OK (CSV)  : 6\nErros     : 1\n\nCSV : " + (livro_ / "certidoes_casamento_").string()));
    EXPECT_THAT(d.texto, HasSubstr("\nLOG : " + (livro_ / "certidoes_log_").string()));
    EXPECT_THAT(d.texto, HasSubstr("\n\nArquivos com erro:\n  certidao_3230.txt → IA não retornou nenhuma linha"));
    EXPECT_FALSE(d.auditoria_aberta);
    EXPECT_EQ(filho<QProgressBar>(*j, "barra")->value(), 100);
    EXPECT_EQ(texto(*j, "status"), "Concluido  OK:6  Erro:1");
    auto* auditoria = j->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA);
    ASSERT_NE(auditoria, nullptr);  // records set apart, an extraction error, empty fields, a far date
    EXPECT_TRUE(auditoria->isVisible());
    // The one error row is one extraction error, as the dialog's "Erros : 1" says; no number is missing.
    EXPECT_EQ(filho<QLabel>(*auditoria, "manchete")->text().toStdString(),
              "2 certidao(oes) enviada(s) para arquivos_N · 1 erro(s) de extração · 1 registro(s) com campo ausente "
              "· 1 data(s) discrepante(s)");
    const auto linhas = linhas_log(*j);
    EXPECT_THAT(linhas, testing::Contains(StartsWith("EXTRAÇÃO — certidao_3231.txt → OK (100.0% de leitura) [")));
    EXPECT_THAT(std::vector<std::string>(linhas.end() - 2, linhas.end()),
                ElementsAre("AUDITORIA — 1 termo(s) justificado(s) por arquivos_N, 0 ausente(s) sem justificativa.",
                            "AUDITORIA — TERMO 3230: erro de extração em certidao_3230.txt; reextraia."));
    EXPECT_THAT(*(linhas.end() - 3), StartsWith("PLANILHA — " + (livro_ / "certidoes_casamento_").string()));
    EXPECT_THAT(*(linhas.end() - 3), testing::EndsWith(".xlsx"));
    esperar_estado_ocioso(*j);
    EXPECT_TRUE(gravador_.perguntas.empty());  // nothing to reuse the first time

    // Start again: the window offers what the first run paid for; yes reuses it.
    auditoria->close();
    gravador_.dialogos.clear();
    gravador_.resposta = true;
    filho<QPushButton>(*j, "iniciar")->click();
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty() && !j->rodando(); }));
    ASSERT_EQ(gravador_.perguntas.size(), 1u);
    EXPECT_EQ(
        gravador_.perguntas[0],
        "Reaproveitar execucao anterior\nEsta pasta tem 8 pagina(s) ja transcrita(s) e 5 certidao(oes) ja "
        "extraida(s) de uma execucao anterior.\n\nReaproveitar o que ainda confere (mesmas fotos, modelo, campos e "
        "livro), sem pagar de novo a API?\nNao: tudo e enviado a API outra vez.");
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Processamento Concluido");
    const auto novas = linhas_log(*j);
    EXPECT_THAT(novas, testing::Contains(StartsWith("EXTRAÇÃO — certidao_3231.txt → OK (reaproveitada de ")));
}

// Every ending from the stand-in server, as the window shows it: the dialog's
// kind, title, main text and details, the status line, the bar and the
// headline of the audit window.
TEST_F(Janela, CadaFinalDizACausaEmUmaFrase) {
    const teste::PastaTemporaria amostra;
    teste::Processo gerador({GERADOR_DEMO, (amostra / "livro").string()}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(gerador.esperar(), 0) << gerador.erros();
    teste::VariavelAmbiente modelo_e("E_GEMINI_MODEL", "gemini-demo-extracao");
    struct Caso {
        std::string nome;
        std::function<void(nlohmann::json&)> cenario;
        std::string modelo_t = "gemini-demo-transcricao";
        bool sem_conexao = false, pasta_vazia = false, parar_na_etapa2 = false;
        TipoDialogo tipo;
        std::string titulo, texto, detalhes, status;
        int barra;
        std::string manchete;  // the audit window's headline; empty: no audit window
    };
    const std::string erro = "Erro durante o processamento.";
    const std::vector<Caso> casos = {
        {"chave recusada", [](nlohmann::json& c) { c["chave"] = "outra"; }, "gemini-demo-transcricao", false, false,
         false, TipoDialogo::erro, "Erro",
         "O serviço de IA recusou a chave da API: verifique a chave da API nas configurações do programa "
         "(GEMINI_API_KEY).",
         "Situação: HTTP 400 (verificação da chave)\nMensagem do serviço: API key not valid.", erro, 0, ""},
        {"sem conexão",
         {},
         "gemini-demo-transcricao",
         true,
         false,
         false,
         TipoDialogo::erro,
         "Erro",
         "Não foi possível falar com o serviço de IA: verifique a conexão deste computador com a internet e tente "
         "de novo.",
         "Situação: sem resposta do serviço (verificação da chave)",
         erro,
         0,
         ""},
        {"modelo desconhecido",
         {},
         "modelo-que-nao-existe",
         false,
         false,
         false,
         TipoDialogo::erro,
         "Erro",
         "O modelo de IA da Etapa 1 (modelo-que-nao-existe) não existe no serviço ou não está liberado para esta "
         "chave: corrija em Configurações → Modelo da Etapa 1.",
         "Situação: HTTP 404 (verificação do modelo)\nMensagem do serviço: models/modelo-que-nao-existe is not found",
         erro,
         0,
         ""},
        {"cota na etapa 1", [](nlohmann::json& c) { c["cota_apos_pedidos"] = 0; }, "gemini-demo-transcricao", false,
         false, false, TipoDialogo::aviso, "Interrompido",
         "COTA DA API ESGOTADA — execucao interrompida automaticamente.\nVerifique o plano/faturamento da chave "
         "Gemini deste cartorio.\n\nOK (CSV)  : 0",
         "Situação: HTTP 429\nMensagem do serviço: You exceeded your current quota", "Interrompido  OK:0  Erro:0", 0,
         ""},
        {"cota na etapa 2", [](nlohmann::json& c) { c["cota_texto_apos_pedidos"] = 2; }, "gemini-demo-transcricao",
         false, false, false, TipoDialogo::aviso, "Interrompido na Etapa 2",
         // Two answers are paid; whether both land in the CSV or one is set apart
         // depends on which records the two workers took first.
         "Cota da API esgotada — interrompido na Etapa 2 — ",
         "Situação: HTTP 429\nMensagem do serviço: You exceeded your current quota",
         "Cota da API esgotada — interrompido na Etapa 2 — ", -1, "Execução interrompida: "},
        {"parada na etapa 2", [](nlohmann::json& c) { c["segurar_texto_apos"] = 4; }, "gemini-demo-transcricao", false,
         false, true, TipoDialogo::aviso, "Interrompido na Etapa 2",
         "Interrompido na Etapa 2 — 4 de 7 certidões; CSV parcial\nAs certidões que faltam podem ser extraídas numa "
         "nova execução, que reaproveita o que já foi pago.\n\nOK (CSV)  : 4\nErros     : 0\n",
         // Which two records were held depends on how the two workers interleave.
         "Não processadas (3): ", "Interrompido na Etapa 2 — 4 de 7 certidões; CSV parcial", 57,
         "Execução interrompida: 3 certidão(ões) não processada(s) · 2 certidao(oes) enviada(s) para arquivos_N"},
        {"pasta sem fotos",
         {},
         "gemini-demo-transcricao",
         false,
         true,
         false,
         TipoDialogo::erro,
         "Erro",
         "Nenhum arquivo TXT foi gerado na Etapa 1.\nVerifique se ha imagens JPG/TIF na pasta selecionada.",
         "Nenhuma imagem encontrada na pasta.",
         erro,
         0,
         ""},
    };
    for (std::size_t k = 0; k < casos.size(); ++k) {
        const Caso& c = casos[k];
        SCOPED_TRACE(c.nome);
        gravador_.dialogos.clear();
        const auto registro = livro_ / fmt::format("pedidos_{}.txt", k);
        nlohmann::json cenario = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
        if (c.cenario) c.cenario(cenario);
        const teste::SimuladorProcesso sim(SIMULADOR, cenario, registro.string());
        int porta_livre = 0;
        if (c.sem_conexao) {
            teste::ServidorTeste fechado;  // its port, once it is gone, answers nothing
            porta_livre = fechado.porta();
        }
        teste::VariavelAmbiente base(
            "GEMINI_API_BASE", c.sem_conexao ? fmt::format("http://127.0.0.1:{}/v1beta", porta_livre) : sim.base());
        teste::VariavelAmbiente modelo_t("T_GEMINI_MODEL", c.modelo_t);
        const auto pasta = livro_ / fmt::format("livro_{}", k);
        if (c.pasta_vazia)
            std::filesystem::create_directories(pasta);
        else
            std::filesystem::copy(amostra / "livro", pasta);
        const auto j = abrir();
        j->show();
        filho<QLineEdit>(*j, "pasta")->setText(QString::fromStdString(pasta.string()));
        filho<QLineEdit>(*j, "folha")->setText("0V");
        filho<QPushButton>(*j, "iniciar")->click();
        if (c.parar_na_etapa2) {
            // Four records answered, two held: Stop, then the held ones answer.
            ASSERT_TRUE(esperar([&] {
                const auto linhas = std::filesystem::exists(registro) ? base::dividir_linhas(teste::ler(registro))
                                                                      : std::vector<std::string>{};
                return std::count_if(linhas.begin(), linhas.end(),
                                     [](const std::string& l) { return l.starts_with("texto\t"); }) >= 6 &&
                       // ...and the four answers are taken: what comes after a stop stays out of the CSV.
                       filho<QPlainTextEdit>(*j, "log")->toPlainText().contains("[4/7]");
            }));
            filho<QPushButton>(*j, "parar")->click();
            sim.liberar();
        }
        ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty() && !j->rodando(); }));
        ASSERT_EQ(gravador_.dialogos.size(), 1u);
        const auto& d = gravador_.dialogos[0];
        EXPECT_EQ(d.tipo, c.tipo);
        EXPECT_EQ(d.titulo, c.titulo);
        EXPECT_THAT(d.texto, StartsWith(c.texto));
        EXPECT_THAT(d.detalhes, HasSubstr(c.detalhes));
        EXPECT_THAT(d.detalhes, testing::Not(HasSubstr("chave-teste")));
        EXPECT_TRUE(d.botao_pasta);
        const int barra = filho<QProgressBar>(*j, "barra")->value();
        if (c.barra < 0) {  // a partial run whose count may vary: the line and the bar agree
            EXPECT_THAT(texto(*j, "status"), StartsWith(c.status));
            EXPECT_THAT(d.texto, HasSubstr(texto(*j, "status")));
            EXPECT_GT(barra, 0);
            EXPECT_LT(barra, 100);
        } else {
            EXPECT_EQ(texto(*j, "status"), c.status);
            EXPECT_EQ(barra, c.barra);
        }
        auto* auditoria = j->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA);
        EXPECT_EQ(auditoria != nullptr, !c.manchete.empty());
        if (auditoria) {
            EXPECT_THAT(filho<QLabel>(*auditoria, "manchete")->text().toStdString(), StartsWith(c.manchete));
            auditoria->close();
        }
        esperar_estado_ocioso(*j);
    }
}

// Closing during a run asks first: no keeps the run going; yes stops it and closes.
TEST_F(Janela, FecharDuranteAExecucaoPerguntaAntes) {
    foto("1.jpg");
    const auto j = abrir();
    teste::ModeloRoteirizado modelo(0, um_registro);
    j->definir_servicos_etapa1(modelo.servicos());
    j->show();
    bool fechada = false;
    QObject::connect(j.get(), &JanelaFerramenta::fechada, [&] { fechada = true; });
    iniciar(*j, livro_.caminho().string());
    ASSERT_TRUE(esperar([&] { return modelo.chamadas() > 0; }));

    gravador_.resposta_fechar = false;
    EXPECT_FALSE(j->close());
    EXPECT_THAT(gravador_.perguntas,
                ElementsAre("Execução em andamento\nUma execução está em andamento. Parar e fechar?"));
    EXPECT_FALSE(fechada);
    EXPECT_TRUE(j->isVisible());
    EXPECT_TRUE(j->rodando());

    gravador_.resposta_fechar = true;
    EXPECT_TRUE(j->close());
    EXPECT_TRUE(fechada);
    modelo.liberar();
    // The run's own flag was set: it ends as stopped.
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty(); }));
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Interrompido");
    EXPECT_TRUE(esperar([&] { return !j->execucao_em_andamento(); }));

    // Idle, the window closes without a question.
    gravador_.perguntas.clear();
    const auto ociosa = abrir();
    ociosa->show();
    EXPECT_TRUE(ociosa->close());
    EXPECT_TRUE(gravador_.perguntas.empty());
}

// A first sheet stage 1 would not recognise ("OV", a letter O) is asked about
// before anything runs; no returns to the field.
TEST_F(Janela, PrimeiraFolhaNaoReconhecidaPerguntaAntesDeIniciar) {
    foto("1.jpg");
    const auto j = abrir();
    teste::ModeloRoteirizado modelo(0, um_registro);
    modelo.liberar();
    j->definir_servicos_etapa1(modelo.servicos());
    j->definir_servicos_etapa2({.chamar = [](std::string_view) { return std::string("TERMO|||3225"); }});
    j->show();
    filho<QLineEdit>(*j, "pasta")->setText(QString::fromStdString(livro_.caminho().string()));
    filho<QLineEdit>(*j, "folha")->setText("OV");
    filho<QPushButton>(*j, "iniciar")->click();
    EXPECT_THAT(gravador_.perguntas, ElementsAre("Nº da 1ª folha\nO número da 1ª folha 'OV' não foi reconhecido "
                                                 "(exemplos: 1, 10, 0V, 12V). Continuar com a folha 1?"));
    EXPECT_FALSE(j->rodando());
    EXPECT_EQ(j->focusWidget(), filho<QLineEdit>(*j, "folha"));
    EXPECT_TRUE(linhas_log(*j).empty());

    gravador_.resposta = true;
    filho<QPushButton>(*j, "iniciar")->click();
    EXPECT_TRUE(j->rodando());
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty() && !j->rodando(); }));
    EXPECT_EQ(gravador_.dialogos[0].titulo, "Processamento Concluido");
}

// The folder chooser opens at the folder in the field, else at the last book
// folder used, remembered across windows in the settings folder.
TEST_F(Janela, EscolhaDaPastaAbreNaUltimaUsada) {
    {
        const auto j = abrir();
        filho<QPushButton>(*j, "procurar")->click();
        EXPECT_EQ(gravador_.iniciais_escolha.back(), "");  // nothing remembered yet
        gravador_.pasta_escolhida = livro_.caminho().string();
        filho<QPushButton>(*j, "procurar")->click();
    }
    EXPECT_THAT(teste::ler(programa_.caminho() / "estado_certidoes.json"), HasSubstr(livro_.caminho().string()));
    gravador_.pasta_escolhida.reset();
    const auto outra = abrir("obito");
    filho<QPushButton>(*outra, "procurar")->click();
    EXPECT_EQ(gravador_.iniciais_escolha.back(), livro_.caminho().string());
    filho<QLineEdit>(*outra, "pasta")->setText("/fotos/digitada");
    filho<QPushButton>(*outra, "procurar")->click();
    EXPECT_EQ(gravador_.iniciais_escolha.back(), "/fotos/digitada");
}

// The status line shows the time left, as the batch runner's progress line does.
TEST_F(Janela, LinhaDeStatusMostraOTempoQueFalta) {
    foto("1.jpg");
    foto("2.jpg");
    static std::atomic<int> passos{0};  // each reading of the clock is ten seconds later
    base::definir_relogio([] { return std::chrono::system_clock::from_time_t(1'700'000'000 + 10 * passos++); });
    const auto j = abrir();
    teste::ModeloRoteirizado modelo(2, um_registro);
    j->definir_servicos_etapa1(modelo.servicos());
    iniciar(*j, livro_.caminho().string());
    ASSERT_TRUE(esperar([&] { return texto(*j, "status").find(" · faltam ~") != std::string::npos; }));
    EXPECT_THAT(texto(*j, "status"),
                testing::MatchesRegex(R"(\[Etapa 1 — Transcricao\]  [0-9]+% · faltam ~[0-9]+min[0-9]{2}s)"));
    modelo.liberar();
    ASSERT_TRUE(esperar([&] { return !gravador_.dialogos.empty() && !j->execucao_em_andamento(); }));
    base::definir_relogio({});  // the run's thread, which reads the clock too, has ended
}

// Closing the window while a call is in flight ends the tool at once, cleanly.
TEST(FecharDuranteExecucao, EncerraSemEsperarAChamadaEmAndamento) {
    teste::PastaTemporaria pasta;
    const auto livro = pasta / "livro";
    std::filesystem::create_directories(livro);
    ASSERT_EQ(VIPS_INIT("toolwindow_test"), 0);
    (vips::VImage::black(2600, 900, vips::VImage::option()->set("bands", 3)) + 200)
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file((livro / "1.jpg").c_str());
    const auto sinal = pasta / "chamada_em_andamento";

    std::mutex trava;
    std::condition_variable cv;
    bool filho_terminou = false;
    bool segurada_ate_o_fim = true;
    teste::ServidorTeste servidor;
    servidor.responder_com([&](const teste::PedidoRecebido& p) -> teste::RespostaRoteirizada {
        if (p.metodo == "GET") return {200, R"({"models":[]})"};
        teste::gravar(sinal, "1");
        std::unique_lock l(trava);
        // Held until the tool has ended (bounded, so a tool that waits fails instead of hanging).
        if (!cv.wait_for(l, std::chrono::seconds(120), [&] { return filho_terminou; })) segurada_ate_o_fim = false;
        return {200, teste::resposta_gemini("<<<MATRICULA 1>>>\nAos dez dias")};
    });

    const std::string programa = teste::programa_isolado(FECHAR_DURANTE_EXECUCAO, (pasta / "programa").string());
    std::filesystem::create_directories(pasta / "trabalho");
    teste::Processo ferramenta({programa, livro.string(), sinal.string()},
                               {{"GEMINI_API_BASE", servidor.base()},
                                {"GEMINI_API_KEY", "chave-teste"},
                                {"T_GEMINI_MODEL", "modelo-t"},
                                {"E_GEMINI_MODEL", "modelo-e"},
                                {"GEMINI_ESPERA_ESCALA", "0"},
                                {"QT_QPA_PLATFORM", "offscreen"}},
                               (pasta / "trabalho").string());
    const int status = ferramenta.esperar();
    {
        std::lock_guard l(trava);
        filho_terminou = true;
    }
    cv.notify_all();
    EXPECT_EQ(status, 0) << ferramenta.saida() << ferramenta.erros();
    EXPECT_TRUE(std::filesystem::exists(sinal)) << "the window was closed during a call";
    EXPECT_TRUE(segurada_ate_o_fim) << "the tool waited for the call in flight";
    EXPECT_THAT(ferramenta.erros(), testing::Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(ferramenta.saida(), testing::Not(HasSubstr("retornou")));
    // The selection file written when the window opened is whole.
    EXPECT_EQ(nlohmann::json::parse(teste::ler(pasta / "programa" / "config_campos_casamento.json")).size(), 11u);
}

}  // namespace
}  // namespace certidoes::toolwindow
