// The desktop program: the launcher, or one tool with --app <tool>.

#include "shell/entrada.h"

#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
    using namespace certidoes::shell;
    const std::vector<std::string> argumentos(argv + 1, argv + argc);

    // The tool windows and the launcher are not part of this build yet: say so
    // instead of pretending to open them.
    const IniciarInterface iniciar = [](const PerfilCertidao& perfil) {
        throw std::runtime_error(fmt::format(
            "A janela da ferramenta '{}' ainda não foi construída nesta versão do programa.", perfil.PROGRAMA_CODIGO));
    };
    if (!app_da_linha_de_comando(argumentos)) {
        std::cerr << "A janela inicial (lançador) ainda não foi construída nesta versão do programa.\n"
                     "Uso: certidoes --app casamento|nascimento|obito\n";
        return 1;
    }
    return executar_programa(
        argumentos, iniciar, [] { return std::string(); }, std::cerr);
}
