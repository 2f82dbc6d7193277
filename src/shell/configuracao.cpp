#include "shell/configuracao.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace certidoes::shell {

namespace {

// Lines of the settings file: LF, CR LF or CR.
std::vector<std::string_view> linhas_env(std::string_view texto) {
    std::vector<std::string_view> r;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] != '\n' && texto[i] != '\r') continue;
        r.push_back(texto.substr(inicio, i - inicio));
        if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
        inicio = i + 1;
    }
    if (inicio < texto.size()) r.push_back(texto.substr(inicio));
    return r;
}

std::optional<std::string> ambiente(std::string_view chave) {
    const char* v = std::getenv(std::string(chave).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// The settings file's text, or nullopt when it does not exist. Read failures
// propagate; anything but a regular file is a read failure, never a hang.
std::optional<std::string> texto_env() {
    std::error_code ec;
    const auto caminho = _caminho_env();
    if (!std::filesystem::exists(caminho, ec)) return std::nullopt;
    return base::ler_texto_utf8(caminho);
}

std::string tipo_de_erro(const std::exception& e) {
    if (dynamic_cast<const base::ErroDecodificacao*>(&e)) return "erro de decodificação UTF-8";
    return fmt::format("erro de leitura: {}", e.what());
}

void avisar_falha(const std::exception& e) {
    diag::aviso(fmt::format("Falha ao ler o .env ({}). Salve o arquivo em UTF-8.", tipo_de_erro(e)));
}

// The value of the first trimmed line "chave=..." or "chave =...".
std::optional<std::string> valor_no_arquivo(std::string_view texto, std::string_view chave) {
    const std::string com_igual = std::string(chave) + "=";
    const std::string com_espaco = std::string(chave) + " =";
    for (std::string_view bruta : linhas_env(texto)) {
        const std::string_view linha = base::aparar_view(bruta);
        if (linha.starts_with(com_igual) || linha.starts_with(com_espaco)) return valor_da_linha(linha);
    }
    return std::nullopt;
}

}  // namespace

std::string valor_da_linha(std::string_view linha) {
    const auto igual = linha.find('=');
    if (igual == std::string_view::npos) return {};
    std::string_view v = base::aparar_view(linha.substr(igual + 1));
    const auto e_aspa = [](char c) { return c == '"' || c == '\''; };
    while (!v.empty() && e_aspa(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && e_aspa(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

std::string _ler_env(std::string_view chave, std::string_view padrao) {
    return ler_env_varios({{chave, padrao}}).front();
}

std::vector<std::string> ler_env_varios(const std::vector<std::pair<std::string_view, std::string_view>>& pedidos) {
    std::vector<std::string> valores;
    bool lido = false;
    std::optional<std::string> texto;  // stays empty when the file is missing or unreadable
    for (const auto& [chave, padrao] : pedidos) {
        if (auto v = ambiente(chave); v && !v->empty()) {
            valores.push_back(std::move(*v));
            continue;
        }
        if (!lido) {
            lido = true;
            try {
                texto = texto_env();
            } catch (const std::exception& e) {
                avisar_falha(e);
            }
        }
        valores.push_back(texto ? valor_no_arquivo(*texto, chave).value_or(std::string(padrao)) : std::string(padrao));
    }
    return valores;
}

std::string _carregar_key() {
    constexpr std::string_view CHAVE = "GEMINI_API_KEY";
    std::optional<std::string> texto;
    try {
        texto = texto_env();
    } catch (const std::exception& e) {
        // An unreadable file is treated as absent, with the reader's warning.
        avisar_falha(e);
    }
    if (texto) {
        for (std::string_view linha : linhas_env(*texto)) {
            // A line without '=' is no setting, even when it begins with the key.
            if (linha.starts_with(CHAVE) && linha.find('=') != std::string_view::npos) return valor_da_linha(linha);
        }
    }
    return ambiente(CHAVE).value_or("");
}

}  // namespace certidoes::shell
