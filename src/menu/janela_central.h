#pragma once

// The launcher window: the catalogue as cards, keyboard navigation, launches,
// and the news panel beneath the cards.

#include "gui/ponte.h"
#include "menu/card_widget.h"
#include "menu/catalogo.h"
#include "menu/informativos.h"
#include "menu/painel_informativos_widget.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;
class QScrollArea;

namespace certidoes::menu {

struct OpcoesCentral {
    nlohmann::json catalogo = MENU_PROGRAMAS;
    bool fechar_apos_abrir = FECHAR_APOS_ABRIR;
};

class CentralCertidoes : public QWidget {
    Q_OBJECT

  public:
    // Builds the window and loads the catalogue; showing it and starting the
    // announcements fetch are the caller's (see executar_central).
    explicit CentralCertidoes(OpcoesCentral opcoes = {}, QWidget* pai = nullptr);
    // An announcements fetch still under way no longer reaches the window.
    ~CentralCertidoes() override;

    // Validates the catalogue again and rebuilds the content (F5, Atualizar).
    void load_and_render();
    // Rebuilds the content from the loaded catalogue.
    void render();
    // +1 or -1, wrapping around; with no card selected Down takes the first
    // card and Up the last.
    void move_selection(int delta);
    void activate_selected();
    // Every attempt writes a daily-log entry; a launch that cannot proceed
    // shows its error dialog and leaves the launcher open.
    void launch_program(const Programa& programa, const std::string& categoria);

    // Starts the background fetch of the announcements (QUORVEL_SERIAL).
    void _carregar_informativos_async();
    // Holds the list and builds, rebuilds or removes the panel for it.
    void _exibir_informativos(std::vector<Informativo> itens);
    void _render_informativo_atual();
    void _agendar_proximo_informativo();

    const std::vector<Categoria>& categorias() const { return categorias_; }
    const std::vector<ProgramCard*>& cards() const { return cards_; }
    int selected_index() const { return selected_index_; }
    // Key of the chosen internal tool (APP_TREINAMENTO for the training
    // mode); empty until one is chosen.
    const std::string& app_escolhido() const { return app_escolhido_; }
    const std::vector<Informativo>& informativos() const { return informativos_; }
    std::size_t informativo_atual() const { return informativo_atual_; }
    // The panel on show, or nullptr.
    PainelInformativos* painel() const { return painel_; }
    QLabel* status() const { return status_; }
    QWidget* conteudo() const { return conteudo_; }
    // The close after a launch (single-shot, FECHAR_DELAY_MS).
    QTimer& fechamento() { return fechamento_; }
    // Runs once the window has closed (ends the launcher's event loop).
    void ao_fechar(std::function<void()> f) { ao_fechar_ = std::move(f); }

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void montar_cabecalho(QVBoxLayout* coluna);
    void montar_status(QVBoxLayout* coluna);
    // Opens the settings dialog; a save is said in the status line and fetches the announcements again.
    void abrir_configuracoes();
    // "Ajuda": the office guide in the desktop's browser, or a dialog saying it is missing.
    void abrir_ajuda();
    void instalar_atalhos();
    void esvaziar_conteudo();
    void acrescentar(QWidget* w, int esquerda, int acima, int direita, int abaixo, Qt::Alignment alinhamento = {});
    void atualizar_status();
    void mostrar_status(const QString& texto, const char* cor);
    void selecionar(int indice);
    void clicar(std::size_t indice);
    void proximo_informativo();
    void fechar_apos_lancar(const std::string& nome);

    OpcoesCentral opcoes_;
    std::vector<Categoria> categorias_;
    std::vector<ProgramCard*> cards_;
    int selected_index_ = -1;
    std::string app_escolhido_;
    bool encerrando_ = false;

    std::vector<Informativo> informativos_;
    std::size_t informativo_atual_ = 0;
    QPointer<PainelInformativos> painel_;
    QPointer<QWidget> caixa_painel_;

    QScrollArea* area_ = nullptr;
    QWidget* conteudo_ = nullptr;
    QVBoxLayout* lista_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer fechamento_;
    QTimer status_temporario_;
    std::function<void()> ao_fechar_;
    std::shared_ptr<gui::Ponte<CentralCertidoes>> ponte_;
};

// Runs the launcher until its window closes and returns app_escolhido (a
// tool's key, APP_TREINAMENTO, or empty). Needs
// a QApplication. Uses the Fusion style with the dark palette while it runs.
std::string executar_central(OpcoesCentral opcoes = {});

}  // namespace certidoes::menu
