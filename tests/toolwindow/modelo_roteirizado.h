#pragma once

// A scripted stand-in for the stage-1 image call, shared by the window tests
// and the screenshots: the first `imediatas` transcriptions answer at once,
// the later ones wait until released; the n-th one (from 1) answers texto(n).

#include "transcription/etapa1.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace certidoes::teste {

class ModeloRoteirizado {
  public:
    ModeloRoteirizado(int imediatas, std::function<std::string(int)> texto)
        : imediatas_(imediatas), texto_(std::move(texto)) {}

    // The services of a run: the key is always accepted.
    transcription::ServicosEtapa1 servicos() {
        transcription::ServicosEtapa1 s;
        s.validar_chave = [] {};
        s.chamar = [this](transcription::TipoChamada tipo, const ai::Imagens&, std::string_view, std::string_view,
                          std::string_view) -> ai::Resultado {
            if (tipo == transcription::TipoChamada::metadados) return {"", ""};
            std::unique_lock l(trava_);
            const int n = ++chamadas_;
            if (n > imediatas_) cv_.wait(l, [this] { return liberado_; });
            return {texto_(n), ""};
        };
        return s;
    }
    // Transcriptions asked for so far (waiting ones included).
    int chamadas() {
        std::lock_guard l(trava_);
        return chamadas_;
    }
    void liberar() {
        std::lock_guard l(trava_);
        liberado_ = true;
        cv_.notify_all();
    }

  private:
    const int imediatas_;
    const std::function<std::string(int)> texto_;
    std::mutex trava_;
    std::condition_variable cv_;
    bool liberado_ = false;
    int chamadas_ = 0;
};

}  // namespace certidoes::teste
