#include "apoio/servidor.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace certidoes::teste {

namespace {

void executar(const std::string& comando) {
    if (std::system((comando + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("falhou: " + comando);
}

}  // namespace

CertificadosTeste gerar_certificados(const std::filesystem::path& pasta) {
    CertificadosTeste c{pasta / "ca.pem", pasta / "servidor.pem", pasta / "servidor.key"};
    const std::string p = pasta.string();
    executar("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=CA-de-teste -keyout " + p + "/ca.key -out " +
             c.ca.string());
    executar("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + c.chave.string() + " -out " + p +
             "/servidor.csr");
    {
        std::FILE* f = std::fopen((pasta / "ext.cnf").c_str(), "w");
        // servico.teste: the name a request through a test proxy asks for.
        std::fputs("subjectAltName=IP:127.0.0.1,DNS:servico.teste\n", f);
        std::fclose(f);
    }
    executar("openssl x509 -req -in " + p + "/servidor.csr -CA " + c.ca.string() + " -CAkey " + p +
             "/ca.key -CAcreateserial -days 2 -extfile " + p + "/ext.cnf -out " + c.certificado.string());
    return c;
}

struct ServidorTeste::Estado {
    std::unique_ptr<httplib::Server> servidor;
    std::thread thread;
    mutable std::mutex trava;
    std::condition_variable parar_cv;
    bool parando = false;
    std::vector<RespostaRoteirizada> roteiro;
    std::size_t proxima = 0;
    std::function<RespostaRoteirizada(const PedidoRecebido&)> funcao;
    std::vector<PedidoRecebido> recebidos;
};

ServidorTeste::ServidorTeste(const CertificadosTeste* tls) : estado_(std::make_unique<Estado>()), tls_(tls) {
    if (tls)
        estado_->servidor = std::make_unique<httplib::SSLServer>(tls->certificado.c_str(), tls->chave.c_str());
    else
        estado_->servidor = std::make_unique<httplib::Server>();
    // One request per connection: stopping never waits for an idle keep-alive.
    estado_->servidor->set_keep_alive_max_count(1);
    Estado* e = estado_.get();
    auto tratar = [e](const httplib::Request& req, httplib::Response& res) {
        PedidoRecebido p;
        p.metodo = req.method;
        p.caminho = req.path;
        p.corpo = req.body;
        for (const auto& [k, v] : req.params)
            p.consulta += (p.consulta.empty() ? "" : "&") + k + "=" + v;
        for (const auto& [k, v] : req.headers) {
            std::string nome = k;
            for (auto& ch : nome)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            p.cabecalhos[nome] = v;
        }
        RespostaRoteirizada r;
        {
            std::lock_guard l(e->trava);
            e->recebidos.push_back(p);
            if (e->funcao) {
                r = e->funcao(p);
            } else if (!e->roteiro.empty()) {
                r = e->roteiro[std::min(e->proxima, e->roteiro.size() - 1)];
                ++e->proxima;
            } else {
                r = {404, R"({"error":{"code":404,"message":"sem roteiro"}})"};
            }
        }
        if (r.atraso.count() > 0) {
            std::unique_lock l(e->trava);
            e->parar_cv.wait_for(l, r.atraso, [e] { return e->parando; });
        }
        if (r.derrubar) {
            res.set_content_provider(1024, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.status = r.status;
        for (const auto& [nome, valor] : r.cabecalhos)
            res.set_header(nome, valor);
        if (r.gotejamento.count() == 0) {
            res.set_content(r.corpo, r.tipo);
            return;
        }
        res.set_content_provider(
            r.corpo.size(), r.tipo,
            [e, corpo = r.corpo, pausa = r.gotejamento](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                {
                    std::unique_lock l(e->trava);
                    if (e->parar_cv.wait_for(l, pausa, [e] { return e->parando; })) return false;
                }
                return sink.write(corpo.data() + offset, 1);
            });
    };
    estado_->servidor->Get(".*", tratar);
    estado_->servidor->Post(".*", tratar);
    estado_->servidor->Delete(".*", tratar);
    porta_ = estado_->servidor->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("servidor de teste não abriu porta");
    estado_->thread = std::thread([e] { e->servidor->listen_after_bind(); });
    // stop() only takes effect once the loop runs.
    while (!estado_->servidor->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServidorTeste::~ServidorTeste() {
    {
        std::lock_guard l(estado_->trava);
        estado_->parando = true;
    }
    estado_->parar_cv.notify_all();
    estado_->servidor->stop();
    estado_->thread.join();
}

std::string ServidorTeste::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta_) + "/v1beta";
}

void ServidorTeste::roteirizar(std::vector<RespostaRoteirizada> respostas) {
    std::lock_guard l(estado_->trava);
    estado_->roteiro = std::move(respostas);
    estado_->proxima = 0;
}

void ServidorTeste::responder_com(std::function<RespostaRoteirizada(const PedidoRecebido&)> f) {
    std::lock_guard l(estado_->trava);
    estado_->funcao = std::move(f);
}

std::vector<PedidoRecebido> ServidorTeste::pedidos() const {
    std::lock_guard l(estado_->trava);
    return estado_->recebidos;
}

std::string resposta_gemini(const std::string& texto, const std::string& finish) {
    nlohmann::json j = {
        {"candidates", {{{"content", {{"parts", {{{"text", texto}}}}, {"role", "model"}}}, {"finishReason", finish}}}}};
    return j.dump();
}

std::string erro_gemini(int codigo, const std::string& mensagem, const std::string& status) {
    nlohmann::json j = {{"error", {{"code", codigo}, {"message", mensagem}, {"status", status}}}};
    return j.dump();
}

}  // namespace certidoes::teste
