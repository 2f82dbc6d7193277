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

// A copy of a product executable in a program folder of its own (`pasta`, created):
// it reads that folder's settings file and keeps its files there, never the
// build tree's. A hard link where the file system allows one.
std::string programa_isolado(const std::string& executavel, const std::string& pasta);

class Processo {
  public:
    // Starts `argumentos[0]` with the current environment plus `ambiente`
    // (an empty value unsets the variable), in `pasta_trabalho` when given.
    Processo(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& ambiente = {},
             const std::string& pasta_trabalho = "");
    ~Processo();  // kills a child still running
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    void sinal(int s) const;
    int pid() const { return pid_; }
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
