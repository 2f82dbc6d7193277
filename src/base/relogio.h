#pragma once

// Clock and sleep seams. Production uses the system clock and a real sleep;
// tests replace them.

#include <chrono>
#include <functional>
#include <string>

namespace certidoes::base {

using Instante = std::chrono::system_clock::time_point;
using Segundos = std::chrono::duration<double>;

Instante agora();
// Replaces the clock; an empty function restores the system clock.
void definir_relogio(std::function<Instante()> relogio);

// Sleeps through the seam.
void dormir(Segundos duracao);
// Replaces the sleeper; an empty function restores the real one.
void definir_dormidor(std::function<void(Segundos)> dormidor);

// strftime of an instant in local time.
std::string formatar_local(Instante instante, const char* formato);
// strftime of the seam's current time in local time.
std::string agora_local(const char* formato);

}  // namespace certidoes::base
