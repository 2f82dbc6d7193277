#include "ai/limites.h"

#include "base/texto.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace certidoes::ai {

using json = nlohmann::json;

namespace {

bool contem(std::string_view texto, std::string_view trecho) {
    return texto.find(trecho) != std::string_view::npos;
}

bool tipo_e(const json& detalhe, std::string_view nome) {
    const auto it = detalhe.find("@type");
    return it != detalhe.end() && it->is_string() && it->get<std::string>().ends_with(nome);
}

// A google.protobuf.Duration as JSON writes it ("34s", "1.5s") or as an
// object {seconds, nanos}; nothing when malformed or negative.
std::optional<double> duracao(const json& d) {
    double v = -1;
    if (d.is_string()) {
        std::string t = base::aparar(d.get<std::string>());
        if (t.empty() || t.back() != 's') return std::nullopt;
        t.pop_back();
        const auto lida = base::ler_numero<double>(t);
        if (!lida) return std::nullopt;
        v = *lida;
    } else if (d.is_object()) {
        const auto numero = [&](const char* nome) -> std::optional<double> {
            const auto it = d.find(nome);
            if (it == d.end()) return 0.0;
            if (it->is_number()) return it->get<double>();
            if (!it->is_string()) return std::nullopt;
            return base::ler_numero<double>(it->get<std::string>());
        };
        const auto s = numero("seconds"), n = numero("nanos");
        if (!s || !n) return std::nullopt;
        v = *s + *n / 1e9;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

enum class Janela { nenhuma, segundo, minuto, dia, faturamento };

// What one QuotaFailure violation names: its identifier and metric.
Janela janela_da_violacao(const json& v, std::string& nome) {
    if (!v.is_object()) return Janela::nenhuma;
    std::string texto;
    for (const char* campo : {"quotaId", "quotaMetric", "subject", "description"}) {
        const auto it = v.find(campo);
        if (it == v.end() || !it->is_string()) continue;
        if (nome.empty() && (std::string_view(campo) == "quotaId" || std::string_view(campo) == "quotaMetric"))
            nome = it->get<std::string>();
        texto += base::minusculas(it->get<std::string>()) + " ";
    }
    if (contem(texto, "billing") || contem(texto, "credit") || contem(texto, "prepay")) return Janela::faturamento;
    if (contem(texto, "perday") || contem(texto, "per_day") || contem(texto, "daily")) return Janela::dia;
    if (contem(texto, "perminute") || contem(texto, "per_minute")) return Janela::minuto;
    if (contem(texto, "persecond") || contem(texto, "per_second")) return Janela::segundo;
    return Janela::nenhuma;
}

std::string segundos_texto(double s) {
    if (s >= 1) return fmt::format("{:.0f} s", std::ceil(s));
    std::string t = fmt::format("{:.1f} s", s);
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
}

std::string duracao_longa(double s) {
    if (s >= 3600) return fmt::format("{:.0f} h {:.0f} min", std::floor(s / 3600), std::floor(std::fmod(s, 3600) / 60));
    return segundos_texto(s);
}

}  // namespace

namespace {

// What the details of a 429 list.
struct Detalhes429 {
    std::optional<double> pedida;  // the RetryInfo delay
    bool faturamento = false, dia = false, curta = false;
    bool por_segundo = false;  // the short violation is per second only
    std::string nome_dia, nome_curto;
};

Detalhes429 ler_detalhes(const json& detalhes) {
    Detalhes429 r;
    bool minuto = false;
    for (const json& d : detalhes) {
        if (!d.is_object()) continue;
        if (tipo_e(d, "google.rpc.RetryInfo") && d.contains("retryDelay")) {
            if (const auto v = duracao(d["retryDelay"])) r.pedida = std::max(r.pedida.value_or(0.0), *v);
        } else if (tipo_e(d, "google.rpc.QuotaFailure") && d.contains("violations") && d["violations"].is_array()) {
            for (const json& v : d["violations"]) {
                std::string nome;
                const Janela j = janela_da_violacao(v, nome);
                if ((j == Janela::dia || j == Janela::faturamento) && r.nome_dia.empty()) r.nome_dia = nome;
                if ((j == Janela::minuto || j == Janela::segundo) && r.nome_curto.empty()) r.nome_curto = nome;
                r.faturamento |= j == Janela::faturamento;
                r.dia |= j == Janela::dia;
                minuto |= j == Janela::minuto;
                r.curta |= j == Janela::minuto || j == Janela::segundo;
            }
        } else if (tipo_e(d, "google.rpc.ErrorInfo") && d.contains("reason") && d["reason"].is_string() &&
                   contem(base::minusculas(d["reason"].get<std::string>()), "billing")) {
            r.faturamento = true;
            if (r.nome_dia.empty()) r.nome_dia = d["reason"].get<std::string>();
        }
    }
    r.por_segundo = r.curta && !minuto;
    return r;
}

bool mensagem_de_faturamento(const json& erro) {
    const std::string m = erro.contains("message") && erro["message"].is_string()
                              ? base::minusculas(erro["message"].get<std::string>())
                              : "";
    return contem(m, "exceeded your current quota") || contem(m, "billing") || contem(m, "your plan");
}

}  // namespace

Recusa429 classificar_recusa(std::string_view corpo) {
    Recusa429 r;
    const json dados = json::parse(corpo, nullptr, /*allow_exceptions=*/false);
    if (!dados.is_object() || !dados.contains("error") || !dados["error"].is_object()) return r;
    const json& erro = dados["error"];
    r.faturamento = mensagem_de_faturamento(erro);
    if (!erro.contains("details") || !erro["details"].is_array()) return r;

    const Detalhes429 d = ler_detalhes(erro["details"]);
    // A daily violation beside a short one, with a delay a minute's window would need: the short one was hit.
    const bool curta_atingida = d.curta && d.pedida && *d.pedida <= ESPERA_PADRAO_MINUTO;
    if (d.faturamento || (d.dia && !curta_atingida)) {
        r.tipo = TipoRecusa::diaria;
        r.cota = d.nome_dia;
        return r;
    }
    if (!d.curta && !d.pedida) return r;
    r.tipo = TipoRecusa::por_minuto;
    r.por_segundo = d.por_segundo;
    r.cota = d.nome_curto;
    r.espera_pedida = d.pedida.value_or(r.por_segundo ? ESPERA_PADRAO_SEGUNDO : ESPERA_PADRAO_MINUTO);
    r.espera_absurda = r.espera_pedida > ESPERA_MAXIMA_LIMITE;
    r.espera = std::min(r.espera_pedida, ESPERA_MAXIMA_LIMITE);
    return r;
}

double espera_de_recuo(int n, double sorte) {
    const double base = std::min(RECUO_TETO, RECUO_INICIAL * std::pow(2.0, std::clamp(n, 0, 16)));
    return base / 2 + base / 2 * std::clamp(sorte, 0.0, 1.0);
}

std::string linha_de_espera(const Recusa429& r) {
    std::string linha =
        fmt::format("limite por {}: aguardando {}", r.por_segundo ? "segundo" : "minuto", segundos_texto(r.espera));
    if (r.espera_absurda)
        linha += fmt::format(" (o serviço pediu {}; cada espera vai até {:.0f} s)", duracao_longa(r.espera_pedida),
                             ESPERA_MAXIMA_LIMITE);
    return linha;
}

bool PausaCompartilhada::pausar(double segundos) {
    const base::Instante fim =
        base::agora() + std::chrono::duration_cast<base::Instante::duration>(base::Segundos(segundos));
    std::lock_guard l(trava_);
    if (ate_ && fim <= *ate_) return false;
    const bool nova = !ate_ || fim - *ate_ > std::chrono::seconds(1);
    ate_ = fim;
    ++geracao_;
    return nova;
}

bool PausaCompartilhada::em_pausa() const {
    std::lock_guard l(trava_);
    return ate_ && base::agora() < *ate_;
}

bool PausaCompartilhada::aguardar(const std::function<bool()>& parar) const {
    for (;;) {
        base::Segundos resta{0};
        unsigned long long geracao = 0;
        {
            std::lock_guard l(trava_);
            if (!ate_) return true;
            resta = *ate_ - base::agora();
            geracao = geracao_.load();
        }
        // The wait is counted down by what was slept, not by the clock, so a
        // clock that a test holds still cannot keep it waiting for ever; only
        // a pause extended meanwhile is waited for again.
        while (resta.count() > 0) {
            if (parar && parar()) return false;
            const base::Segundos passo = std::min(resta, base::Segundos(1));
            base::dormir(passo);
            resta -= passo;
        }
        if (parar && parar()) return false;
        if (geracao_.load() == geracao) return true;
    }
}

}  // namespace certidoes::ai
