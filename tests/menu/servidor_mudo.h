#pragma once

// A service that never answers: it accepts connections on 127.0.0.1, keeps
// what they send and holds them open until it is destroyed.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace certidoes::teste {

class ServidorMudo {
  public:
    ServidorMudo();
    ~ServidorMudo();
    ServidorMudo(const ServidorMudo&) = delete;
    ServidorMudo& operator=(const ServidorMudo&) = delete;

    int porta() const { return porta_; }
    // The raw bytes received, one text per connection.
    std::vector<std::string> recebido() const;

  private:
    void escutar();

    int escuta_ = -1;
    int porta_ = 0;
    int despertar_[2] = {-1, -1};
    mutable std::mutex trava_;
    std::vector<std::string> recebido_;
    std::thread thread_;
};

}  // namespace certidoes::teste
