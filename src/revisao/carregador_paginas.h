#pragma once

// Page images for the review window, decoded off the UI thread: one pool
// worker decodes (with shrink-on-load) what the window shows now first, then
// what it will likely show next, and keeps the last pages decoded.

#include "base/pool.h"
#include "transcription/paginas.h"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace certidoes::revisao {

namespace fs = std::filesystem;

struct PedidoImagem {
    fs::path foto;
    std::string lado;  // esquerda, direita or inteira
    int largura = 0;   // pixels wide wanted
    bool operator==(const PedidoImagem&) const = default;
};

using ImagemPagina = std::shared_ptr<const transcription::ImagemRgb>;

class CarregadorPaginas {
  public:
    // Called on the worker thread with the decoded page, or with no image
    // and the reason (in words for a clerk) when the photo is gone or unreadable.
    using Pronta = std::function<void(const PedidoImagem&, ImagemPagina, const std::string& erro)>;

    // Keeps the last `capacidade` pages decoded.
    explicit CarregadorPaginas(std::size_t capacidade = 12);
    // Drops what has not begun and waits for the page being decoded.
    ~CarregadorPaginas();
    CarregadorPaginas(const CarregadorPaginas&) = delete;
    CarregadorPaginas& operator=(const CarregadorPaginas&) = delete;

    // The pages shown now: they go before any prefetch, and replace the
    // requests of an earlier call not yet begun. `pronta` gets each one.
    void pedir(std::vector<PedidoImagem> pedidos, Pronta pronta);
    // Pages to decode into the cache when nothing else waits.
    void adiantar(std::vector<PedidoImagem> pedidos);
    // A page already decoded, or null.
    ImagemPagina em_cache(const PedidoImagem& pedido) const;

  private:
    struct Urgente {
        PedidoImagem pedido;
        Pronta pronta;
    };
    // Queues the worker's task unless it is queued or running (trava_ held).
    void agendar();
    // The worker's task: the urgent requests, then the prefetch, until none is left.
    void esvaziar();
    ImagemPagina guardada(const PedidoImagem& pedido) const;  // with trava_ held
    void guardar(const PedidoImagem& pedido, ImagemPagina imagem);

    const std::size_t capacidade_;
    mutable std::mutex trava_;
    std::deque<Urgente> urgentes_;
    std::deque<PedidoImagem> adiantados_;
    std::list<std::pair<PedidoImagem, ImagemPagina>> cache_;  // most recent first
    bool agendado_ = false;                                   // the worker's task is queued or running
    bool encerrando_ = false;
    base::PoolTrabalho pool_{1};  // last: it goes first, waiting for the page being decoded
};

}  // namespace certidoes::revisao
