#pragma once

// One program of the launcher's catalogue as a clickable card.

#include "menu/catalogo.h"

#include <QFrame>
#include <QTimer>

#include <functional>
#include <string>

class QEnterEvent;
class QLabel;

namespace certidoes::menu {

class ProgramCard : public QFrame {
    Q_OBJECT

  public:
    // `on_launch` runs on a left click anywhere on the card.
    ProgramCard(QWidget* master, Programa programa, std::string categoria, std::function<void()> on_launch);

    void set_selected(bool value);

    const Programa& programa() const { return programa_; }
    const std::string& categoria() const { return categoria_; }
    bool disponivel() const { return programa_.disponivel; }
    bool selected() const { return selected_; }
    // Background colour on show ("#rrggbb").
    const char* cor_atual() const { return cor_; }

    // The check that runs 40 ms after the pointer leaves (tests drive it).
    QTimer& verificacao_saida() { return verificacao_saida_; }
    // Replaces how the card finds the widget under the pointer (tests); an
    // empty function restores QApplication::widgetAt(QCursor::pos()).
    static void definir_sob_o_ponteiro(std::function<QWidget*()> f);

  protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    const char* cor_base() const;
    void pintar(const char* cor);
    void verificar_saida();

    Programa programa_;
    std::string categoria_;
    std::function<void()> on_launch_;
    bool selected_ = false;
    const char* cor_ = nullptr;
    QTimer verificacao_saida_;
};

}  // namespace certidoes::menu
