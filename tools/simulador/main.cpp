// simulador: stand-in for the Gemini API and the announcements service, on
// 127.0.0.1, answering from a scenario file.
//
//   simulador --cenario ARQUIVO [--porta N] [--arquivo-porta ARQUIVO] [--registro ARQUIVO]

#include "cenario.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

using certidoes::simulador::Resposta;

// When the request being handled on this thread began to arrive.
thread_local std::chrono::steady_clock::time_point chegada;

// The delay counts from the request's arrival, so reading a large request does
// not lengthen an answer that is meant to take a fixed time.
void responder(const Resposta& r, httplib::Response& res,
               std::chrono::steady_clock::time_point chegada = std::chrono::steady_clock::now()) {
    if (r.atraso.count() > 0) std::this_thread::sleep_until(chegada + r.atraso);
    if (r.derrubar) {
        // A provider that fails at once: the connection is closed without an answer.
        res.set_content_provider(1024, "application/json",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    res.status = r.status;
    res.set_content(r.corpo, r.tipo);
}

std::string chave_do_pedido(const httplib::Request& req) {
    const std::string cabecalho = req.get_header_value("x-goog-api-key");
    return cabecalho.empty() ? req.get_param_value("key") : cabecalho;
}

}  // namespace

int main(int argc, char** argv) {
    std::string arquivo_cenario, arquivo_porta, arquivo_registro;
    int porta = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--cenario") {
            arquivo_cenario = argv[++i];
        } else if (i + 1 < argc && a == "--porta") {
            porta = std::stoi(argv[++i]);
        } else if (i + 1 < argc && a == "--arquivo-porta") {
            arquivo_porta = argv[++i];
        } else if (i + 1 < argc && a == "--registro") {
            arquivo_registro = argv[++i];
        } else {
            std::cerr
                << "uso: simulador --cenario ARQUIVO [--porta N] [--arquivo-porta ARQUIVO] [--registro ARQUIVO]\n";
            return 2;
        }
    }
    if (arquivo_cenario.empty()) {
        std::cerr << "simulador: falta --cenario\n";
        return 2;
    }

    std::unique_ptr<certidoes::simulador::Simulador> sim;
    try {
        sim = std::make_unique<certidoes::simulador::Simulador>(certidoes::simulador::ler_cenario(arquivo_cenario));
        if (!arquivo_registro.empty()) sim->registrar_pedidos_em(arquivo_registro);
    } catch (const std::exception& e) {
        std::cerr << "simulador: " << e.what() << "\n";
        return 2;
    }

    // Signals are taken by sigwait below, not by a handler.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    httplib::Server servidor;
    // Runs once the request line and headers are in, before the body is read.
    servidor.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        chegada = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    servidor.set_keep_alive_timeout(1);
    // Answers go out at once: with Nagle's algorithm a second small write on a
    // kept-alive connection waits for the client's delayed ACK (40 ms).
    servidor.set_tcp_nodelay(true);
    servidor.new_task_queue = [] { return new httplib::ThreadPool(16); };
    servidor.Get("/v1beta/models", [&](const httplib::Request& req, httplib::Response& res) {
        responder(sim->modelos(chave_do_pedido(req)), res);
    });
    servidor.Post(R"(/v1beta/models/([^/:]+):generateContent)",
                  [&](const httplib::Request& req, httplib::Response& res) {
                      responder(sim->gerar(req.matches[1], chave_do_pedido(req), req.body), res, chegada);
                  });
    // Test control: let held requests go, or hold the next ones.
    servidor.Post("/controle/liberar", [&](const httplib::Request&, httplib::Response& res) {
        sim->liberar();
        res.set_content("{}", "application/json");
    });
    servidor.Post("/controle/segurar", [&](const httplib::Request&, httplib::Response& res) {
        sim->segurar();
        res.set_content("{}", "application/json");
    });
    servidor.Get("/api/v1/informativos", [&](const httplib::Request& req, httplib::Response& res) {
        responder(sim->informativos(req.get_param_value("serial"), req.get_header_value("X-Quorvel-Token")), res);
    });

    const int ligada =
        porta ? (servidor.bind_to_port("127.0.0.1", porta) ? porta : -1) : servidor.bind_to_any_port("127.0.0.1");
    if (ligada <= 0) {
        std::cerr << "simulador: não foi possível abrir a porta\n";
        return 1;
    }
    std::thread escuta([&] { servidor.listen_after_bind(); });
    if (!arquivo_porta.empty()) {
        const std::string temporario = arquivo_porta + ".tmp";
        std::ofstream(temporario) << ligada << "\n";
        std::rename(temporario.c_str(), arquivo_porta.c_str());
    }
    std::cout << "simulador: ouvindo em http://127.0.0.1:" << ligada << std::endl;

    int sinal = 0;
    sigwait(&sinais, &sinal);
    servidor.stop();
    escuta.join();
    return 0;
}
