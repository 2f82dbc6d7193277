#include "shell/logs.h"

#include "base/arquivos.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "shell/configuracao.h"
#include "shell/pastas.h"

#include <fmt/format.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace certidoes::shell {

void write_log(std::string_view nome, std::string_view categoria, std::string_view status) {
    try {
        const fs::path pasta = ensure_logs_dir();
        const base::Instante agora = base::agora();
        // One time reading gives both the stamp and the file name.
        const std::string bloco =
            fmt::format("{}\n\n{}  ({})\n\n{}\n{}\n", base::formatar_local(agora, "%Y-%m-%d %H:%M:%S"), nome, categoria,
                        status, std::string(40, '-'));
        const fs::path arquivo = pasta / ("central_" + base::formatar_local(agora, "%Y-%m-%d") + ".log");
        base::acrescentar(arquivo, bloco);
    } catch (...) {
        // The daily log never stops the program.
    }
}

namespace {

// The date in a name "<prefixo>YYYY-MM-DD<...>" (the crash notes: YYYYMMDD), if it has one.
std::optional<std::chrono::sys_days> data_no_nome(std::string_view nome, std::string_view prefixo, bool tracos) {
    if (!nome.starts_with(prefixo)) return std::nullopt;
    const std::string_view resto = nome.substr(prefixo.size());
    const std::size_t tamanho = tracos ? 10 : 8;
    if (resto.size() < tamanho) return std::nullopt;
    int a = 0, m = 0, d = 0;
    const std::string texto(resto.substr(0, tamanho));
    if (std::sscanf(texto.c_str(), tracos ? "%4d-%2d-%2d" : "%4d%2d%2d", &a, &m, &d) != 3) return std::nullopt;
    const std::chrono::year_month_day data{std::chrono::year(a), std::chrono::month(static_cast<unsigned>(m)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    if (!data.ok()) return std::nullopt;
    return std::chrono::sys_days(data);
}

int dias_de_log() {
    const std::string bruto = base::aparar(_ler_env("CERTIDOES_DIAS_LOG"));
    if (bruto.empty()) return DIAS_LOG_PADRAO;
    if (const auto n = base::ler_numero<int>(bruto); n && *n >= 0) return *n;
    diag::aviso(fmt::format("CERTIDOES_DIAS_LOG inválido ('{}'): use um número de dias (0 guarda todos). Usando {}.",
                            base::prefixo(bruto, 40), DIAS_LOG_PADRAO));
    return DIAS_LOG_PADRAO;
}

// Removes, in `pasta`, the files named with a date older than `limite`.
std::size_t remover_antigos(const fs::path& pasta, std::string_view prefixo, bool tracos,
                            std::chrono::sys_days limite) {
    std::size_t removidos = 0;
    std::error_code ec;
    for (const auto& entrada : fs::directory_iterator(pasta, ec)) {
        const std::string nome = entrada.path().filename().string();
        const auto data = data_no_nome(nome, prefixo, tracos);
        if (!data || *data >= limite || !entrada.is_regular_file(ec)) continue;
        if (fs::remove(entrada.path(), ec)) ++removidos;
    }
    return removidos;
}

}  // namespace

std::size_t podar_logs(base::Instante agora) {
    try {
        const int dias = dias_de_log();
        if (dias == 0) return 0;
        const auto hoje = data_no_nome(base::formatar_local(agora, "%Y-%m-%d"), "", true);
        if (!hoje) return 0;
        const std::chrono::sys_days limite = *hoje - std::chrono::days(dias);
        const fs::path logs = e_copia_portatil() ? get_base_dir() / "logs" : pasta_estado() / "logs";
        return remover_antigos(logs, "central_", true, limite) +
               remover_antigos(pasta_estado(), "nota_de_falha_", false, limite);
    } catch (const std::exception&) {
        return 0;  // the logs never stop the program
    }
}

namespace diag {

namespace {

class NomeNivel final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view nome = "INFO";
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug: nome = "DEBUG"; break;
            case spdlog::level::info: nome = "INFO"; break;
            case spdlog::level::warn: nome = "WARNING"; break;
            case spdlog::level::err: nome = "ERROR"; break;
            case spdlog::level::critical: nome = "CRITICAL"; break;
            default: break;
        }
        dest.append(nome.data(), nome.data() + nome.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<NomeNivel>(); }
};

std::unique_ptr<spdlog::formatter> formatador(const std::string& padrao) {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<NomeNivel>('*').set_pattern(padrao);
    return f;
}

struct Central {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> distribuidor = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("certidoes", distribuidor);
    std::once_flag configurado;
    std::mutex trava_ocultacoes;
    std::uint64_t proxima_ocultacao = 0;
    std::map<std::uint64_t, base::Segredos> ocultacoes;  // those alive, by id

    std::string ocultar(std::string_view mensagem) {
        std::lock_guard l(trava_ocultacoes);
        std::string r(mensagem);
        for (const auto& [id, segredos] : ocultacoes)
            r = segredos.ocultar(r);
        return r;
    }
    Central() {
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
    }
};

Central& central() {
    static Central c;
    return c;
}

Nivel de_spdlog(spdlog::level::level_enum n) {
    if (n >= spdlog::level::err) return Nivel::erro;
    if (n == spdlog::level::warn) return Nivel::aviso;
    return Nivel::info;
}

class SumidouroCaptura final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<Registro> copia() {
        std::lock_guard l(mutex_);
        return registros_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        registros_.push_back({de_spdlog(msg.level), std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

  private:
    std::vector<Registro> registros_;
};

void registrar(spdlog::level::level_enum nivel, std::string_view mensagem) {
    try {
        const std::string limpa = central().ocultar(mensagem);
        central().logger->log(nivel, spdlog::string_view_t(limpa.data(), limpa.size()));
    } catch (...) {
        // Logging never fails the caller.
    }
}

class SumidouroFuncao final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit SumidouroFuncao(std::function<void(std::string_view)> f) : f_(std::move(f)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t linha;
        formatter_->format(msg, linha);
        f_(std::string_view(linha.data(), linha.size()));
    }
    void flush_() override {}

  private:
    std::function<void(std::string_view)> f_;
};

// The error-log file, opened (and its folder created) at its first line, so a
// session without warnings leaves no empty file behind. When it cannot be
// opened, `aviso` is told once and the file's lines are dropped.
class SumidouroArquivoTardio final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    SumidouroArquivoTardio(fs::path caminho, bool criar_pasta, spdlog::sink_ptr aviso)
        : caminho_(std::move(caminho)), criar_pasta_(criar_pasta), aviso_(std::move(aviso)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (estado_ == Estado::fechado) abrir(msg);
        if (estado_ != Estado::aberto) return;
        spdlog::memory_buf_t linha;
        formatter_->format(msg, linha);
        arquivo_.write(linha);
    }
    void flush_() override {
        if (estado_ == Estado::aberto) arquivo_.flush();
    }

  private:
    enum class Estado { fechado, aberto, falhou };

    void abrir(const spdlog::details::log_msg& msg) {
        try {
            if (criar_pasta_) criar_pasta_estado();
            rotacionar_log(caminho_);
            arquivo_.open(caminho_.string(), /*truncate=*/false);
            estado_ = Estado::aberto;
        } catch (const std::exception& e) {
            estado_ = Estado::falhou;
            const std::string texto = fmt::format("Falha ao abrir o log de erros: {}", base::para_log(e.what()));
            // Straight to the standard-error sink: the distributing sink is busy with this very record.
            if (aviso_)
                aviso_->log(
                    spdlog::details::log_msg(msg.time, msg.source, msg.logger_name, spdlog::level::warn, texto));
        }
    }

    fs::path caminho_;
    bool criar_pasta_;
    spdlog::sink_ptr aviso_;
    spdlog::details::file_helper arquivo_;
    Estado estado_ = Estado::fechado;
};

}  // namespace

void rotacionar_log(const fs::path& arquivo) {
    std::error_code ec;
    if (fs::is_symlink(arquivo, ec)) return;
    const auto tamanho = fs::file_size(arquivo, ec);
    if (ec || tamanho <= LIMITE_LOG_ERROS) return;
    fs::rename(arquivo, fs::path(arquivo.string() + ".1"), ec);
}

std::string arquivo_de_erros(std::string_view tipo) {
    return fmt::format("certidoes_{}_erros.log", tipo);
}

void configurar(std::string_view tipo) {
    configurar(tipo, {});
}

void configurar(std::string_view tipo, std::function<void(std::string_view)> escritor) {
    Central& c = central();
    std::call_once(c.configurado, [&] {
        spdlog::sink_ptr saida;
        if (escritor)
            saida = std::make_shared<SumidouroFuncao>(std::move(escritor));
        else
            saida = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        saida->set_level(spdlog::level::info);
        saida->set_formatter(formatador("%H:%M:%S  %*  %v"));
        c.distribuidor->add_sink(saida);
        // Where the file goes is decided now, with the working directory of the start.
        auto arquivo =
            std::make_shared<SumidouroArquivoTardio>(caminho_log_diagnostico(tipo), !e_copia_portatil(), saida);
        arquivo->set_level(spdlog::level::warn);
        arquivo->set_formatter(formatador("%d/%m/%Y %H:%M:%S %* %v"));
        c.distribuidor->add_sink(arquivo);
    });
}

// Messages quote file names and answers: one record is one line of valid UTF-8.
void info(std::string_view mensagem) {
    registrar(spdlog::level::info, base::para_log(mensagem));
}
void aviso(std::string_view mensagem) {
    registrar(spdlog::level::warn, base::para_log(mensagem));
}
void erro(std::string_view mensagem) {
    registrar(spdlog::level::err, base::para_log(mensagem));
}
void erro(std::string_view mensagem, std::string_view falha) {
    registrar(spdlog::level::err, fmt::format("{}\n{}", base::para_log(mensagem), base::para_log(falha)));
}

std::string sem_segredos(std::string_view texto) {
    return central().ocultar(texto);
}

Ocultacao::Ocultacao(base::Segredos segredos) {
    Central& c = central();
    std::lock_guard l(c.trava_ocultacoes);
    id_ = c.proxima_ocultacao++;
    if (!segredos.vazio()) c.ocultacoes.emplace(id_, std::move(segredos));
}

Ocultacao::~Ocultacao() {
    Central& c = central();
    std::lock_guard l(c.trava_ocultacoes);
    c.ocultacoes.erase(id_);
}

struct Captura::Estado {
    std::shared_ptr<SumidouroCaptura> sumidouro = std::make_shared<SumidouroCaptura>();
};

Captura::Captura() : estado_(std::make_unique<Estado>()) {
    central().distribuidor->add_sink(estado_->sumidouro);
}

Captura::~Captura() {
    central().distribuidor->remove_sink(estado_->sumidouro);
}

std::vector<Registro> Captura::registros() const {
    return estado_->sumidouro->copia();
}

std::vector<std::string> Captura::mensagens(Nivel nivel) const {
    std::vector<std::string> r;
    for (auto& reg : registros())
        if (reg.nivel == nivel) r.push_back(reg.mensagem);
    return r;
}

bool Captura::contem(Nivel nivel, std::string_view trecho) const {
    for (auto& reg : registros())
        if (reg.nivel == nivel && reg.mensagem.find(trecho) != std::string::npos) return true;
    return false;
}

}  // namespace diag

}  // namespace certidoes::shell
