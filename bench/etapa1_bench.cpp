// Stage-1 run benchmark: a whole run on a folder of photos with an instant
// stand-in for the model, to measure the split phase and the peak memory.
//
//   etapa1_bench <pasta>

#include "transcription/etapa1.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>

int main(int argc, char** argv) {
    using namespace certidoes;
    if (argc != 2) {
        std::cerr << "uso: etapa1_bench <pasta>\n";
        return 2;
    }
    using Relogio = std::chrono::steady_clock;
    const auto inicio = Relogio::now();
    std::once_flag primeira;
    Relogio::time_point fim_divisao{};
    long pico_divisao = 0;
    std::atomic<int> paginas{0};

    transcription::ServicosEtapa1 s;
    s.validar_chave = [] {};
    s.chamar = [&](transcription::TipoChamada tipo, const ai::Imagens&, std::string_view, std::string_view,
                   std::string_view) {
        std::call_once(primeira, [&] {
            fim_divisao = Relogio::now();
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            pico_divisao = u.ru_maxrss;
        });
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
        "{} fotos → {} página(s), {} TXT  divisão {:.2f} s (pico {:.0f} MiB)  total {:.2f} s  pico de memória "
        "{:.0f} MiB{}\n",
        transcription::listar_fotos(argv[1]).size(), paginas.load(), r.qtd_txt, seg(fim_divisao - inicio),
        pico_divisao / 1024.0, seg(fim - inicio), uso.ru_maxrss / 1024.0,
        r.erros.empty() ? "" : "  ERRO: " + r.erros.front());
    return r.erros.empty() ? 0 : 1;
}
