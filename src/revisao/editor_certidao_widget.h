#pragma once

// The record editor: a plain-text editor whose <<<...>>> markers are
// highlighted (the record's header markers apart from the others), in colours
// that read on a light or a dark palette. GUI library.

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace certidoes::revisao {

class RealceMarcadores final : public QSyntaxHighlighter {
  public:
    explicit RealceMarcadores(QTextDocument* documento, bool escuro);
    const QTextCharFormat& formato_cabecalho() const { return cabecalho_; }
    const QTextCharFormat& formato_marcador() const { return marcador_; }

  protected:
    void highlightBlock(const QString& texto) override;

  private:
    QTextCharFormat cabecalho_;
    QTextCharFormat marcador_;
};

// The editor: plain text only (a paste brings no formatting), a fixed-width
// face, and the highlighter.
class EditorCertidao final : public QPlainTextEdit {
  public:
    explicit EditorCertidao(QWidget* pai = nullptr);
    RealceMarcadores* realce() const { return realce_; }

  private:
    RealceMarcadores* realce_;
};

}  // namespace certidoes::revisao
