#include "shell/configuracao.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace certidoes::shell {

namespace fs = std::filesystem;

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

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Bigger than any settings file a person writes: something else is there.
constexpr std::uintmax_t LIMITE_ENV = 1 << 20;

enum class Papel { cartorio, programa, usuario };

Papel papel_de(const fs::path& arquivo) {
    if (arquivo == _caminho_env()) return Papel::usuario;
    if (arquivo == pasta_sistema() / ".env") return Papel::cartorio;
    return Papel::programa;
}

std::string nome_do_usuario(uid_t uid) {
    std::string buffer(16384, '\0');
    passwd pw{};
    passwd* r = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &r) == 0 && r && r->pw_name) return r->pw_name;
    return fmt::format("uid {}", uid);
}

std::string nome_do_grupo(gid_t gid) {
    std::string buffer(16384, '\0');
    group gr{};
    group* r = nullptr;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &r) == 0 && r && r->gr_name) return r->gr_name;
    return fmt::format("gid {}", gid);
}

std::string maiuscula_inicial(std::string texto) {
    if (!texto.empty() && texto.front() >= 'a' && texto.front() <= 'z')
        texto.front() = static_cast<char>(texto.front() - 'a' + 'A');
    return texto;
}

// What an unreadable file needs, in the words of whoever can mend it.
std::string sem_permissao(const fs::path& arquivo, Papel papel) {
    const std::string usuario = nome_do_usuario(::geteuid());
    const std::string inicio = fmt::format(
        "{} existe mas este usuário ({}) não pode lê-lo: ", maiuscula_inicial(descrever_arquivo_env(arquivo)), usuario);
    if (papel == Papel::usuario)
        return inicio + fmt::format(
                            "dê a você a leitura dele (chmod 600 {}) ou apague-o e salve as configurações "
                            "de novo.",
                            arquivo.string());
    struct stat st {};
    if (papel == Papel::cartorio && ::stat(arquivo.c_str(), &st) == 0 && (st.st_mode & S_IRGRP) && st.st_gid != 0)
        return inicio + fmt::format("peça ao suporte para incluí-lo no grupo {}.", nome_do_grupo(st.st_gid));
    return inicio +
           "peça ao suporte para liberar a leitura do arquivo ao grupo dos usuários do cartório (chgrp e "
           "chmod 640) e incluí-lo nesse grupo.";
}

std::string tipo_de_arquivo(mode_t modo) {
    if (S_ISDIR(modo)) return "é uma pasta, não um arquivo,";
    if (S_ISFIFO(modo)) return "é um pipe nomeado, não um arquivo comum,";
    if (S_ISSOCK(modo)) return "é um socket, não um arquivo comum,";
    if (S_ISCHR(modo) || S_ISBLK(modo)) return "é um dispositivo, não um arquivo comum,";
    return "não é um arquivo comum";
}

struct Descritor {
    int fd;
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string grande_demais(const fs::path& arquivo) {
    return fmt::format("{} é grande demais para um arquivo de configurações (mais de {} bytes) e foi ignorado.",
                       maiuscula_inicial(descrever_arquivo_env(arquivo)), LIMITE_ENV);
}

// What is wrong with an open settings file's kind, owner or permissions, if anything.
std::optional<std::string> problema_do_arquivo(const fs::path& arquivo, const struct stat& st) {
    const std::string d = maiuscula_inicial(descrever_arquivo_env(arquivo));
    if (!S_ISREG(st.st_mode))
        return fmt::format("{} {} e foi ignorado: ponha no lugar dele um arquivo de texto com as configurações.", d,
                           tipo_de_arquivo(st.st_mode));
    const Papel papel = papel_de(arquivo);
    if (st.st_uid != ::geteuid() && !(papel != Papel::usuario && st.st_uid == 0))
        return fmt::format(
            "{} pertence a outro usuário ({}) e foi ignorado: só vale um arquivo deste usuário{}; "
            "corrija o dono (chown) ou apague-o.",
            d, nome_do_usuario(st.st_uid), papel == Papel::usuario ? "" : " ou do root");
    if (st.st_mode & S_IWOTH)
        return fmt::format(
            "{} pode ser alterado por qualquer usuário e foi ignorado: tire a escrita dos outros "
            "(chmod o-w {}).",
            d, arquivo.string());
    if (static_cast<std::uintmax_t>(st.st_size) > LIMITE_ENV) return grande_demais(arquivo);
    return std::nullopt;
}

// A settings file: its text, nothing when it does not exist, or why it is not
// used. Opened without following a final link and without blocking, so a
// link, a folder, a named pipe or a device is named and never read.
struct Leitura {
    std::optional<std::string> texto;
    std::optional<ProblemaEnv> problema;
    bool decodificacao = false;  // the problem is text that is not UTF-8
};

Leitura ler_arquivo_env(const fs::path& arquivo) {
    const auto problema = [&](std::string m) { return Leitura{std::nullopt, ProblemaEnv{arquivo, std::move(m)}}; };
    const Descritor d{::open(arquivo.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
    if (d.fd < 0) {
        const int e = errno;
        struct stat st {};
        if (e == ENOENT || e == ENOTDIR) return {};
        if (e == ELOOP)
            return problema(
                fmt::format("{} é um link simbólico e foi ignorado (links não são seguidos): ponha no "
                            "lugar dele o próprio arquivo.",
                            maiuscula_inicial(descrever_arquivo_env(arquivo))));
        if (e == EACCES) {
            const bool visivel = ::lstat(arquivo.c_str(), &st) == 0;
            // Behind a folder this user may not enter: only the office's file is known to be meant to be there.
            if (!visivel && papel_de(arquivo) != Papel::cartorio) return {};
            if (visivel && !S_ISREG(st.st_mode))
                if (auto p = problema_do_arquivo(arquivo, st)) return problema(std::move(*p));
            return problema(sem_permissao(arquivo, papel_de(arquivo)));
        }
        return problema(
            fmt::format("Falha ao ler o .env (erro de leitura em {}: {}).", arquivo.string(), std::strerror(e)));
    }
    struct stat st {};
    if (::fstat(d.fd, &st) != 0)
        return problema(
            fmt::format("Falha ao ler o .env (erro de leitura em {}: {}).", arquivo.string(), std::strerror(errno)));
    if (auto p = problema_do_arquivo(arquivo, st)) return problema(std::move(*p));
    std::string dados;
    char buf[1 << 14];
    for (;;) {
        const ssize_t n = ::read(d.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return problema(fmt::format("Falha ao ler o .env (erro de leitura em {}: {}).", arquivo.string(),
                                        std::strerror(errno)));
        if (n == 0) break;
        dados.append(buf, static_cast<std::size_t>(n));
        if (dados.size() > LIMITE_ENV) return problema(grande_demais(arquivo));
    }
    if (dados.starts_with(BOM)) dados.erase(0, BOM.size());
    if (!base::utf8_valido(dados)) {
        Leitura r =
            problema(fmt::format("Falha ao ler o .env (erro de decodificação UTF-8 em {}). Salve o arquivo em "
                                 "UTF-8.",
                                 arquivo.string()));
        r.decodificacao = true;
        return r;
    }
    return {std::move(dados), std::nullopt};
}

// A problem is warned about once per process, until the file reads again.
void avisar_uma_vez(const fs::path& arquivo, const std::optional<ProblemaEnv>& problema) {
    static std::mutex trava;
    static std::map<fs::path, std::string> avisados;
    std::lock_guard l(trava);
    if (!problema) {
        avisados.erase(arquivo);
        return;
    }
    auto [it, novo] = avisados.try_emplace(arquivo, problema->mensagem);
    if (!novo && it->second == problema->mensagem) return;
    it->second = problema->mensagem;
    diag::aviso(problema->mensagem);
}

// The text of a settings file for the readers: nothing when it does not exist
// or is not used (then with its warning, once).
std::optional<std::string> texto_para_leitura(const fs::path& arquivo) {
    Leitura l = ler_arquivo_env(arquivo);
    avisar_uma_vez(arquivo, l.problema);
    return std::move(l.texto);
}

// The text of a settings file, or nothing when it does not exist; a file that
// is not used fails with its sentence (base::ErroDecodificacao when not UTF-8).
std::optional<std::string> texto_env(const fs::path& arquivo) {
    Leitura l = ler_arquivo_env(arquivo);
    if (l.problema && l.decodificacao) throw base::ErroDecodificacao(l.problema->mensagem);
    if (l.problema) throw std::runtime_error(l.problema->mensagem);
    return std::move(l.texto);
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

// The texts of the settings files that exist and are used, highest priority
// first; one that is not used gives its warning (once) and is left out.
std::vector<std::string> camadas_env() {
    const auto arquivos = arquivos_env();
    std::vector<std::string> textos;
    for (auto it = arquivos.rbegin(); it != arquivos.rend(); ++it)
        if (auto t = texto_para_leitura(*it)) textos.push_back(std::move(*t));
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

std::string descrever_arquivo_env(const fs::path& arquivo) {
    switch (papel_de(arquivo)) {
        case Papel::cartorio: return "o arquivo do cartório " + arquivo.string();
        case Papel::programa: return "o arquivo da pasta do programa " + arquivo.string();
        case Papel::usuario: break;
    }
    return "o arquivo de configurações " + arquivo.string();
}

std::vector<ProblemaEnv> problemas_env() {
    std::vector<ProblemaEnv> r;
    for (const fs::path& arquivo : arquivos_env())
        if (auto p = ler_arquivo_env(arquivo).problema) r.push_back(std::move(*p));
    return r;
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

base::http::Proxy proxy_configurado() {
    const auto minuscula = [](const char* nome) {
        const char* v = std::getenv(nome);
        return std::string(v ? v : "");
    };
    const std::vector<std::string> v = ler_env_varios({{"HTTPS_PROXY", ""}, {"NO_PROXY", ""}});
    base::http::Proxy p{minuscula("https_proxy"), minuscula("no_proxy")};
    if (p.endereco.empty()) p.endereco = v[0];
    if (p.endereco.empty()) p.endereco = base::http::proxy_do_ambiente().endereco;
    if (p.excecoes.empty()) p.excecoes = v[1];
    return p;
}

void usar_proxy_das_configuracoes() {
    base::http::definir_fonte_proxy(proxy_configurado);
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
        } catch (const base::ErroDecodificacao& e) {
            return FalhaAoSalvar{fmt::format("O arquivo de configurações {} não pôde ser lido e não foi alterado; "
                                             "salve-o em UTF-8 ou apague-o e tente de novo.",
                                             caminho.string()),
                                 e.what()};
        } catch (const std::exception& e) {
            // A link, a folder, another owner...: the cause says what to do; nothing is written over it.
            return FalhaAoSalvar{fmt::format("{} As configurações não foram salvas.", e.what()), e.what()};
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
