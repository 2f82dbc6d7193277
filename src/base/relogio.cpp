/*
 * Time and sleep go through two replaceable functions, held in globals behind one mutex; when one
 * is empty, the system clock or a real sleep is used instead.
 */
#include "base/relogio.h"

#include <ctime>
#include <mutex>
#include <thread>

namespace certidoes::base {

namespace {

std::mutex trava;
std::function<Instante()> relogio_atual;
std::function<void(Segundos)> dormidor_atual;

}  // namespace

Instante agora() {
    std::function<Instante()> r;
    {
        std::lock_guard l(trava);
        // Copied under the lock and called outside it, so a replacement clock may itself call
        // definir_relogio without blocking on the mutex.
        r = relogio_atual;
    }
    return r ? r() : std::chrono::system_clock::now();
}

void definir_relogio(std::function<Instante()> relogio) {
    std::lock_guard l(trava);
    relogio_atual = std::move(relogio);
}

void dormir(Segundos duracao) {
    std::function<void(Segundos)> d;
    {
        std::lock_guard l(trava);
        d = dormidor_atual;
    }
    if (d)
        d(duracao);
    else if (duracao.count() > 0)
        std::this_thread::sleep_for(duracao);
}

void definir_dormidor(std::function<void(Segundos)> dormidor) {
    std::lock_guard l(trava);
    dormidor_atual = std::move(dormidor);
}

std::string formatar_local(Instante instante, const char* formato) {
    const std::time_t t = std::chrono::system_clock::to_time_t(instante);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    // strftime returns 0 when the result and its terminator do not fit in the buffer, so an
    // overlong result gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, formato, &tm);
    return std::string(buf, n);
}

std::string agora_local(const char* formato) {
    return formatar_local(agora(), formato);
}

}  // namespace certidoes::base
