#pragma once

// The sample book after both stages, as the ending report leaves it, for the
// screenshots of the windows that show a book: generated, then run by the
// batch runner against the stand-in server.

#include <QString>

namespace certidoes::capturas {

// The programs it takes, from the build.
struct ProgramasDemo {
    QString gerador;    // gerar_livro_demo
    QString simulador;  // simulador
    QString lote;       // certidoes-lote
    QString cenario;    // demo/cenario.json
};

// Writes the run sample book into the folder `pasta`; false, with the failure
// on standard error, when a step failed.
bool preparar_livro(const ProgramasDemo& programas, const QString& pasta);

}  // namespace certidoes::capturas
