// Stage-1 run benchmark: a whole run on a folder of photos with an instant
// stand-in for the model: time to the first request, peak memory, the largest
// page spool, and the total.
//
//   etapa1_bench <pasta>

#include "base/pool.h"
#include "transcription/etapa1.h"
#include "transcription/fila_paginas.h"
#include "transcription/fotos.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Bytes in this process's page spool right now.
std::uintmax_t tamanho_do_spool() {
    const std::string prefixo = fmt::format("{}{}-", certidoes::transcription::PREFIXO_SPOOL, ::getpid());
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& pasta : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        if (!pasta.path().filename().string().starts_with(prefixo)) continue;
        for (const auto& f : fs::directory_iterator(pasta.path(), ec))
            total += f.file_size(ec);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace certidoes;
    if (argc != 2) {
        std::cerr << "uso: etapa1_bench <pasta>\n";
        return 2;
    }
    using Relogio = std::chrono::steady_clock;
    const auto inicio = Relogio::now();
    std::once_flag primeira;
    Relogio::time_point primeiro_pedido{};
    std::mutex trava;
    std::uintmax_t maior_spool = 0;
    std::atomic<int> paginas{0};

    transcription::ServicosEtapa1 s;
    s.validar_chave = [] {};
    s.chamar = [&](transcription::TipoChamada tipo, const ai::Imagens&, std::string_view, std::string_view,
                   std::string_view) {
        std::call_once(primeira, [&] { primeiro_pedido = Relogio::now(); });
        {
            std::lock_guard l(trava);
            maior_spool = std::max(maior_spool, tamanho_do_spool());
        }
        if (tipo == transcription::TipoChamada::metadados) return ai::Resultado{"", ""};
        const int n = ++paginas;
        return ai::Resultado{fmt::format("<<<MATRICULA {}>>>\nAos {} dias do mês de maio de 1930, compareceram os "
                                         "contrahentes fulano e fulana, solteiros, naturais deste município.",
                                         1000 + n, n),
                             ""};
    };
    const auto r =
        transcription::_t_executar(shell::perfil_por_codigo("casamento"), argv[1], {}, {}, "1", "direita", s);
    const auto fim = Relogio::now();
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    const auto seg = [](auto d) { return std::chrono::duration<double>(d).count(); };
    fmt::print(
        "{} fotos → {} página(s), {} TXT  {} núcleo(s)  primeiro pedido {:.2f} s  total {:.2f} s  pico de memória "
        "{:.0f} MiB  maior spool {:.0f} MiB{}\n",
        transcription::listar_fotos(argv[1]).size(), paginas.load(), r.qtd_txt, base::nucleos_disponiveis(),
        seg(primeiro_pedido - inicio), seg(fim - inicio), uso.ru_maxrss / 1024.0, maior_spool / 1048576.0,
        r.erros.empty() ? "" : "  ERRO: " + r.erros.front());
    return r.erros.empty() ? 0 : 1;
}
