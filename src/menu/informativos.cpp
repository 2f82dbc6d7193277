#include "menu/informativos.h"

#include "base/http.h"
#include "base/texto.h"
#include "shell/configuracao.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace certidoes::menu {

using nlohmann::json;

namespace {

// Present and neither null, false, zero nor empty.
bool preenchido(const json& v) {
    switch (v.type()) {
        case json::value_t::boolean: return v.get<bool>();
        case json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case json::value_t::number_float: return v.get<double>() != 0.0;
        case json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object: return !v.empty();
        default: return false;
    }
}

// The first member of `chaves` that is filled in.
const json* primeiro_preenchido(const json& objeto, std::initializer_list<const char*> chaves) {
    for (const char* chave : chaves)
        if (const auto it = objeto.find(chave); it != objeto.end() && preenchido(*it)) return &*it;
    return nullptr;
}

// Shown as plain text: control characters go (tabs become blanks, line feeds
// stay), then the text is trimmed and cut to `maximo` code points.
std::string limpar(const json* valor, std::size_t maximo) {
    if (!valor) return "";
    const std::string bruto = valor->is_string() ? valor->get<std::string>() : valor->dump();
    std::u32string limpo;
    for (char32_t c : base::decodificar(bruto)) {
        if (c == U'\t') c = U' ';
        const bool controle = (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F);
        if (!controle) limpo.push_back(c);
    }
    std::string r = base::aparar(base::codificar(limpo));
    if (base::comprimento(r) > maximo) r = base::aparar(base::prefixo(r, maximo - 1)) + "…";
    return r;
}

std::string codificar_formulario(std::string_view texto) {
    std::string r;
    for (const char c : texto) {
        // ASCII only: the locale must not widen the unreserved set.
        const bool alfanumerico = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alfanumerico || c == '_' || c == '.' || c == '-' || c == '~')
            r.push_back(c);
        else if (c == ' ')
            r.push_back('+');
        else
            r += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return r;
}

// The request and its answer; on failure returns nothing and `erro` names the kind.
// "15 s", or "300 ms" below a whole second.
std::string duracao(std::chrono::milliseconds t) {
    if (t.count() % 1000 == 0) return fmt::format("{} s", t.count() / 1000);
    return fmt::format("{} ms", t.count());
}

std::optional<std::vector<Informativo>> pedir(const std::string& base_url, const std::string& serial,
                                              std::chrono::milliseconds tempo_limite,
                                              std::chrono::milliseconds prazo_total, std::string& erro) {
    const std::string token = shell::_ler_env("QUORVEL_API_TOKEN");
    base::http::Pedido pedido;
    pedido.url = endereco_informativos(base_url, serial);
    pedido.cabecalhos = {{"Accept", "application/json"}, {"X-Quorvel-Token", token}};
    pedido.tempo_conexao = tempo_limite;
    pedido.tempo_inatividade = tempo_limite;
    pedido.tempo_total = prazo_total;
    pedido.limite_corpo = LIMITE_CORPO_INFORMATIVOS;
    pedido.ca_extra = shell::_ler_env("CERTIDOES_CA_BUNDLE");
    pedido.proxy = shell::proxy_configurado();
    pedido.segredos = base::Segredos({token});
    const base::http::Resposta r = base::http::enviar(pedido);

    switch (r.falha) {
        case base::http::Falha::nenhuma: break;
        case base::http::Falha::tempo_esgotado: erro = "tempo esgotado"; return std::nullopt;
        case base::http::Falha::prazo_total:
            erro = fmt::format("prazo total esgotado ({}: a resposta chegou devagar demais)", duracao(prazo_total));
            return std::nullopt;
        case base::http::Falha::corpo_excedido: erro = "resposta maior que 1 MiB"; return std::nullopt;
        case base::http::Falha::transporte:
        case base::http::Falha::endereco_recusado:
            erro = fmt::format("falha de conexão ({})", r.descricao);
            return std::nullopt;
    }
    if (r.status < 200 || r.status > 299) {
        erro = fmt::format("HTTP {}", r.status);
        return std::nullopt;
    }
    if (!base::utf8_valido(r.corpo)) {
        erro = "resposta fora de UTF-8";
        return std::nullopt;
    }
    const json dados = json::parse(r.corpo, nullptr, false);
    if (dados.is_discarded()) {
        erro = "resposta não é JSON";
        return std::nullopt;
    }
    return ler_informativos(dados);
}

struct Trabalhador {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> terminou;
};

struct Trabalhadores {
    std::mutex trava;
    std::vector<Trabalhador> lista;
    ~Trabalhadores() {
        for (auto& t : lista)
            if (t.thread.joinable()) t.thread.detach();
    }
};

Trabalhadores& trabalhadores() {
    static Trabalhadores t;
    return t;
}

}  // namespace

std::vector<Informativo> ler_informativos(const json& resposta) {
    const json* itens = &resposta;
    if (resposta.is_object()) itens = primeiro_preenchido(resposta, {"informativos", "data"});
    std::vector<Informativo> r;
    if (!itens || !itens->is_array()) return r;
    for (const json& item : *itens) {
        if (r.size() == MAX_INFORMATIVOS) break;
        if (!item.is_object()) continue;
        Informativo i{limpar(primeiro_preenchido(item, {"titulo", "title"}), MAX_TITULO),
                      limpar(primeiro_preenchido(item, {"mensagem", "message", "texto"}), MAX_MENSAGEM)};
        if (!i.titulo.empty() || !i.mensagem.empty()) r.push_back(std::move(i));
    }
    return r;
}

std::string endereco_informativos(std::string_view base, std::string_view serial) {
    return fmt::format("{}/informativos?serial={}", base, codificar_formulario(serial));
}

std::vector<Informativo> buscar_informativos(std::string_view serial_bruto, std::chrono::milliseconds tempo_limite,
                                             std::chrono::milliseconds prazo_total) {
    const std::string serial = base::aparar(serial_bruto);
    if (serial.empty()) return {};
    std::string base_url = shell::_ler_env("QUORVEL_API_BASE", shell::QUORVEL_API_BASE_PADRAO);
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();

    std::string erro;
    std::optional<std::vector<Informativo>> itens;
    try {
        itens = pedir(base_url, serial, tempo_limite, prazo_total, erro);
    } catch (const std::exception& e) {
        erro = e.what();
    }
    if (!itens) {
        shell::write_log("informativos", "FALHA", fmt::format("{} em {}", erro, base_url));
        return {};
    }
    shell::write_log("informativos", "OK", fmt::format("{} informativo(s) de {}", itens->size(), base_url));
    return std::move(*itens);
}

void buscar_em_segundo_plano(std::string serial, std::function<void(std::vector<Informativo>)> entregar) {
    auto terminou = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([serial = std::move(serial), entregar = std::move(entregar), terminou]() mutable {
            try {
                entregar(buscar_informativos(serial));
            } catch (...) {
                // Nothing escapes the worker: the launcher simply shows no panel.
            }
            entregar = nullptr;  // what the receiver captured goes before the worker counts as finished
            terminou->store(true);
        });
        auto& ts = trabalhadores();
        std::lock_guard l(ts.trava);
        ts.lista.push_back({std::move(t), std::move(terminou)});
    } catch (const std::system_error&) {
        // No thread to spare: no announcements this time.
    }
}

bool buscas_encerradas() {
    auto& ts = trabalhadores();
    std::lock_guard l(ts.trava);
    std::erase_if(ts.lista, [](Trabalhador& t) {
        if (!t.terminou->load()) return false;
        t.thread.join();
        return true;
    });
    return ts.lista.empty();
}

std::string pontos_informativos(std::size_t total, std::size_t atual) {
    if (total <= 1) return "";
    std::vector<std::string> pontos(total, "○");
    if (atual < total) pontos[atual] = "●";
    return base::juntar(pontos, "  ");
}

}  // namespace certidoes::menu
