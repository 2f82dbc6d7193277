#include "revisao/carregador_paginas.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>

namespace certidoes::revisao {

namespace {

std::pair<ImagemPagina, std::string> decodificar(const PedidoImagem& p) {
    std::error_code ec;
    if (!fs::exists(p.foto, ec))
        return {nullptr, fmt::format("A foto {} não está na pasta.", p.foto.filename().string())};
    try {
        return {std::make_shared<const transcription::ImagemRgb>(
                    transcription::ler_pagina_reduzida(p.foto.string(), p.lado, p.largura)),
                ""};
    } catch (const std::exception& e) {
        return {nullptr, fmt::format("Não foi possível ler a foto {}: {}", p.foto.filename().string(), e.what())};
    }
}

}  // namespace

CarregadorPaginas::CarregadorPaginas(std::size_t capacidade) : capacidade_(capacidade) {}

CarregadorPaginas::~CarregadorPaginas() {
    std::lock_guard l(trava_);
    encerrando_ = true;
    urgentes_.clear();
    adiantados_.clear();
}

void CarregadorPaginas::pedir(std::vector<PedidoImagem> pedidos, Pronta pronta) {
    std::lock_guard l(trava_);
    urgentes_.clear();
    for (PedidoImagem& p : pedidos)
        urgentes_.push_back({std::move(p), pronta});
    agendar();
}

void CarregadorPaginas::adiantar(std::vector<PedidoImagem> pedidos) {
    std::lock_guard l(trava_);
    adiantados_.clear();
    for (PedidoImagem& p : pedidos)
        if (!guardada(p)) adiantados_.push_back(std::move(p));
    agendar();
}

void CarregadorPaginas::agendar() {
    if (agendado_ || encerrando_ || (urgentes_.empty() && adiantados_.empty())) return;
    agendado_ = true;
    pool_.submeter([this] { esvaziar(); });
}

ImagemPagina CarregadorPaginas::guardada(const PedidoImagem& pedido) const {
    for (const auto& [p, imagem] : cache_)
        if (p == pedido) return imagem;
    return nullptr;
}

ImagemPagina CarregadorPaginas::em_cache(const PedidoImagem& pedido) const {
    std::lock_guard l(trava_);
    return guardada(pedido);
}

void CarregadorPaginas::guardar(const PedidoImagem& pedido, ImagemPagina imagem) {
    std::lock_guard l(trava_);
    std::erase_if(cache_, [&](const auto& e) { return e.first == pedido; });
    cache_.emplace_front(pedido, std::move(imagem));
    while (cache_.size() > capacidade_)
        cache_.pop_back();
}

void CarregadorPaginas::esvaziar() {
    bool decodificou = false;  // the image library has buffers of this thread to free
    for (;;) {
        std::optional<Urgente> urgente;
        std::optional<PedidoImagem> adiantado;
        ImagemPagina pronta_em_cache;
        {
            std::lock_guard l(trava_);
            if (encerrando_ || (urgentes_.empty() && adiantados_.empty())) {
                agendado_ = false;
                break;
            }
            if (!urgentes_.empty()) {
                urgente.emplace(std::move(urgentes_.front()));
                urgentes_.pop_front();
                pronta_em_cache = guardada(urgente->pedido);
            } else {
                adiantado.emplace(std::move(adiantados_.front()));
                adiantados_.pop_front();
                if (guardada(*adiantado)) continue;
            }
        }
        const PedidoImagem& pedido = urgente ? urgente->pedido : *adiantado;
        if (pronta_em_cache) {
            if (urgente->pronta) urgente->pronta(pedido, pronta_em_cache, "");
            continue;
        }
        decodificou = true;
        auto [imagem, erro] = decodificar(pedido);
        if (imagem) guardar(pedido, imagem);
        if (urgente && urgente->pronta) urgente->pronta(pedido, imagem, erro);
    }
    if (decodificou) transcription::liberar_memoria_da_thread();
}

}  // namespace certidoes::revisao
