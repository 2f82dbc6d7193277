#pragma once

// In-process HTTP(S) server on 127.0.0.1 whose answers each test scripts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::teste {

struct RespostaRoteirizada {
    int status = 200;
    std::string corpo;
    std::string tipo = "application/json";
    std::chrono::milliseconds atraso{0};  // stall before answering
    // When set, the body goes one byte at a time, with this pause before each
    // (a slow-drip service); its length is announced and it is not compressed.
    std::chrono::milliseconds gotejamento{0};
    std::map<std::string, std::string> cabecalhos{};  // extra response headers
    bool derrubar = false;                            // close the connection without an answer
};

struct PedidoRecebido {
    std::string metodo;
    std::string caminho;
    std::string consulta;  // query string as received
    std::string corpo;
    std::map<std::string, std::string> cabecalhos;  // lower-case names
};

// Certificate files made at test time: a throwaway CA and a server certificate
// for 127.0.0.1 (and servico.teste, the name tests ask a proxy for) signed by it.
struct CertificadosTeste {
    std::filesystem::path ca, certificado, chave;
};
CertificadosTeste gerar_certificados(const std::filesystem::path& pasta);

class ServidorTeste {
  public:
    explicit ServidorTeste(const CertificadosTeste* tls = nullptr);
    ~ServidorTeste();
    ServidorTeste(const ServidorTeste&) = delete;
    ServidorTeste& operator=(const ServidorTeste&) = delete;

    int porta() const { return porta_; }
    // "http(s)://127.0.0.1:<porta>/v1beta"
    std::string base() const;

    // Answers in order; once used up, the last one repeats.
    void roteirizar(std::vector<RespostaRoteirizada> respostas);
    // Answers computed per request (takes precedence over the script).
    void responder_com(std::function<RespostaRoteirizada(const PedidoRecebido&)> f);

    std::vector<PedidoRecebido> pedidos() const;

  private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
    int porta_ = 0;
    bool tls_ = false;
};

// A 200 generateContent answer with one candidate.
std::string resposta_gemini(const std::string& texto, const std::string& finish = "STOP");
// A Gemini error body {"error": {"code", "message", "status"}}.
std::string erro_gemini(int codigo, const std::string& mensagem, const std::string& status = "");

}  // namespace certidoes::teste
