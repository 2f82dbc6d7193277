#pragma once

// Child processes for end-to-end tests: arguments, extra environment, captured
// output read while the child runs.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace certidoes::teste {

class Processo {
  public:
    // Starts `argumentos[0]` with the current environment plus `ambiente`
    // (an empty value unsets the variable).
    Processo(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& ambiente = {});
    ~Processo();  // kills a child still running
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    void sinal(int s) const;
    // Waits for the end; the exit status (128 + signal when killed).
    int esperar();
    // Waits until the output (standard output or error) contains `trecho`.
    bool aguardar_saida(const std::string& trecho, std::chrono::milliseconds limite);

    std::string saida() const;
    std::string erros() const;

  private:
    int pid_ = -1;
    int codigo_ = -1;
    mutable std::mutex trava_;
    std::string saida_, erros_;
    std::thread leitor_saida_, leitor_erros_;
};

}  // namespace certidoes::teste
