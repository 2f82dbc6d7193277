#include "shell/configuracao.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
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

// The text of a settings file, or nullopt when it does not exist. Read
// failures propagate; anything but a regular file is a read failure, never a hang.
std::optional<std::string> texto_env(const std::filesystem::path& caminho) {
    std::error_code ec;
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

// The texts of the settings files that exist and can be read, highest priority
// first; an unreadable one gives its warning and is left out.
std::vector<std::string> camadas_env() {
    const auto arquivos = arquivos_env();
    std::vector<std::string> textos;
    for (auto it = arquivos.rbegin(); it != arquivos.rend(); ++it) {
        try {
            if (auto t = texto_env(*it)) textos.push_back(std::move(*t));
        } catch (const std::exception& e) {
            avisar_falha(e);
        }
    }
    return textos;
}

// The first line, as it stands, that _carregar_key takes.
bool linha_da_chave_gemini(std::string_view linha) {
    return linha.starts_with("GEMINI_API_KEY") && linha.find('=') != std::string_view::npos;
}

// The key's value in one file's text by the rule of _carregar_key.
std::optional<std::string> chave_gemini_no_arquivo(std::string_view texto) {
    for (std::string_view linha : linhas_env(texto))
        // A line without '=' is no setting, even when it begins with the key.
        if (linha_da_chave_gemini(linha)) return valor_da_linha(linha);
    return std::nullopt;
}

// Whether the trimmed line sets `chave` by the rule of _ler_env.
bool linha_define(std::string_view linha, std::string_view chave) {
    const std::string_view l = base::aparar_view(linha);
    if (!l.starts_with(chave)) return false;
    const std::string_view resto = l.substr(chave.size());
    return resto.starts_with("=") || resto.starts_with(" =");
}

bool nome_de_chave_valido(std::string_view chave) {
    if (chave.empty() || (chave.front() >= '0' && chave.front() <= '9')) return false;
    for (const char c : chave)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The line break the file already uses (LF when it has none).
std::string_view quebra_de(std::string_view texto) {
    const auto i = texto.find_first_of("\r\n");
    if (i == std::string_view::npos || texto[i] == '\n') return "\n";
    return i + 1 < texto.size() && texto[i + 1] == '\n' ? "\r\n" : "\r";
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
    std::optional<std::vector<std::string>> camadas;
    for (const auto& [chave, padrao] : pedidos) {
        if (auto v = ambiente(chave); v && !v->empty()) {
            valores.push_back(std::move(*v));
            continue;
        }
        if (!camadas) camadas = camadas_env();
        std::optional<std::string> achado;
        for (const std::string& texto : *camadas)
            if ((achado = valor_no_arquivo(texto, chave))) break;
        valores.push_back(achado.value_or(std::string(padrao)));
    }
    return valores;
}

std::string _carregar_key() {
    // An unreadable file is treated as absent, with the reader's warning.
    for (const std::string& texto : camadas_env())
        if (auto v = chave_gemini_no_arquivo(texto)) return std::move(*v);
    return ambiente("GEMINI_API_KEY").value_or("");
}

std::optional<std::string> valor_no_arquivo_env(const std::filesystem::path& arquivo, std::string_view chave) {
    const std::optional<std::string> texto = texto_env(arquivo);
    if (!texto) return std::nullopt;
    return chave == "GEMINI_API_KEY" ? chave_gemini_no_arquivo(*texto) : valor_no_arquivo(*texto, chave);
}

std::optional<FalhaAoSalvar> salvar_configuracoes(const std::map<std::string, std::string>& valores) {
    for (const auto& [chave, valor] : valores) {
        if (!nome_de_chave_valido(chave))
            return FalhaAoSalvar{fmt::format("Nome de configuração inválido: {}.", chave), chave};
        if (!valor.empty() &&
            (valor.find_first_of("\r\n") != std::string::npos || valor_da_linha(chave + "=" + valor) != valor))
            return FalhaAoSalvar{fmt::format("O valor de {} não pode ter quebra de linha nem começar ou terminar com "
                                             "espaço ou aspas; corrija o valor e salve de novo.",
                                             chave),
                                 fmt::format("{}: valor recusado", chave)};
    }

    std::filesystem::path caminho;
    try {
        caminho = _caminho_env();
        std::string texto;
        try {
            texto = texto_env(caminho).value_or("");
        } catch (const std::exception& e) {
            return FalhaAoSalvar{fmt::format("O arquivo de configurações {} não pôde ser lido e não foi alterado; "
                                             "salve-o em UTF-8 ou apague-o e tente de novo.",
                                             caminho.string()),
                                 e.what()};
        }
        const std::vector<std::string_view> linhas = linhas_env(texto);

        // Where each key's new line goes: its first line by either reader's rule.
        std::map<std::size_t, std::vector<std::string>> novas;  // line index (or size: the end) -> new lines
        std::vector<bool> removida(linhas.size(), false);
        for (const auto& [chave, valor] : valores) {
            std::optional<std::size_t> lugar;
            for (std::size_t i = 0; i < linhas.size(); ++i) {
                const bool define = linha_define(linhas[i], chave);
                if (define) removida[i] = true;
                if (!lugar && (define || (chave == "GEMINI_API_KEY" && linha_da_chave_gemini(linhas[i])))) lugar = i;
            }
            if (!valor.empty()) novas[lugar.value_or(linhas.size())].push_back(chave + "=" + valor);
        }

        const std::string_view quebra = quebra_de(texto);
        std::string saida;
        for (std::size_t i = 0; i <= linhas.size(); ++i) {
            if (const auto it = novas.find(i); it != novas.end())
                for (const auto& l : it->second)
                    saida.append(l).append(quebra);
            if (i < linhas.size() && !removida[i]) saida.append(linhas[i]).append(quebra);
        }

        criar_pasta_configuracao();
        base::gravar_atomico(caminho, saida, 0600);
        return std::nullopt;
    } catch (const std::exception& e) {
        return FalhaAoSalvar{fmt::format("As configurações não puderam ser salvas em {}; confira o espaço em disco e "
                                         "a permissão de gravação dessa pasta.",
                                         caminho.parent_path().string()),
                             e.what()};
    }
}

}  // namespace certidoes::shell
