#pragma once

// The news panel beneath the launcher's cards: caption, title, message, dots,
// and the timer of its rotation (a child, so removing the panel cancels it).

#include <QFrame>
#include <QTimer>

#include <string>

class QLabel;

namespace certidoes::menu {

inline constexpr int INTERVALO_INFORMATIVOS_MS = 6000;

class PainelInformativos : public QFrame {
    Q_OBJECT

  public:
    explicit PainelInformativos(QWidget* pai);

    // Shows one announcement and its dots line.
    void mostrar(const std::string& titulo, const std::string& mensagem, const std::string& pontos);

    QLabel* titulo() const { return titulo_; }
    QLabel* mensagem() const { return mensagem_; }
    QLabel* pontos() const { return pontos_; }
    // One step of the rotation, single-shot, INTERVALO_INFORMATIVOS_MS.
    QTimer& rotacao() { return *rotacao_; }

  private:
    QLabel* titulo_;
    QLabel* mensagem_;
    QLabel* pontos_;
    QTimer* rotacao_;
};

}  // namespace certidoes::menu
