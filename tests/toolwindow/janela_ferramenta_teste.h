#pragma once

// What the tool window's tests share: a presenter that records the dialogs
// and answers the questions, a fixture that opens the window with a program
// folder of its own, the sample book against the stand-in server, and
// helpers that read what the window shows.

// libvips brings glib, which names a member "signals": it comes before Qt.
#include <vips/vips8>

#include "toolwindow/janela_ferramenta.h"

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "auditoria_termos/janela_erros.h"
#include "gui/apresentador.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::toolwindow::teste_janela {

using gui::Apresentador;
using gui::definir_apresentador;
using gui::TipoDialogo;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Records the dialogs (and whether the audit window was open at that moment),
// answers the folder chooser and the questions, clicks the ending's buttons
// as told, and records what it was asked to open.
class Gravador final : public Apresentador {
  public:
    struct Dialogo {
        TipoDialogo tipo;
        std::string titulo, texto;
        bool auditoria_aberta;
        std::string detalhes;
        bool botao_pasta = false, botao_csv = false;
        std::string rotulo_arquivo;
        bool planilha_gravada = false;  // the spreadsheet the file button opens was on disk
    };
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        Dialogo d{tipo, titulo, texto, false, "", false, false, "", false};
        d.auditoria_aberta = pai && pai->findChild<QWidget*>(auditoria_termos::NOME_OBJETO_JANELA) != nullptr;
        dialogos.push_back(std::move(d));
    }
    void mostrar_fim(const gui::DialogoFim& d, QWidget* pai) override {
        mostrar(d.tipo, d.titulo, d.texto, pai);
        Dialogo& r = dialogos.back();
        r.detalhes = d.detalhes;
        r.botao_pasta = !d.pasta.empty();
        r.botao_csv = !d.arquivo.empty();
        r.rotulo_arquivo = d.rotulo_arquivo;
        r.planilha_gravada = d.arquivo.ends_with(".xlsx") && std::filesystem::exists(d.arquivo);
        // The buttons leave the dialog open: both may be clicked.
        if (clicar_pasta && r.botao_pasta) abrir(d.pasta);
        if (clicar_arquivo && r.botao_csv) abrir(d.arquivo);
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
    bool clicar_pasta = false, clicar_arquivo = false;
    std::vector<std::string> abertos;
};

// Every transcription waits until released; the first answers one record,
// the others empty pages.
inline std::string um_registro(int n) {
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

inline void esperar_fonte(const QWidget* w, int pontos, bool negrito = false) {
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->font().families().value(0), "Arial") << w->objectName().toStdString();
    EXPECT_TRUE(w->font().families().contains("Liberation Sans"));
    EXPECT_EQ(w->font().pointSize(), pontos) << w->objectName().toStdString();
    EXPECT_EQ(w->font().bold(), negrito) << w->objectName().toStdString();
}

}  // namespace certidoes::toolwindow::teste_janela
