#pragma once

// A batch service scripted job by job, on the in-process test server: each
// job created is "batches/jN" (N from 1) and answers its readings in order
// (the last one repeats); a results file answers what the script says; a
// normal text call answers one fixed text. Thread-safe: the server answers on
// its own threads.

#include "ai/cliente.h"
#include "apoio/apoio.h"
#include "apoio/servidor.h"
#include "base/relogio.h"
#include "base/retornos.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::teste {

// What the service says of a job at one reading.
inline RespostaRoteirizada situacao_lote(std::string_view estado,
                                         const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json j = {{"name", "batches/x"}, {"metadata", {{"state", fmt::format("BATCH_STATE_{}", estado)}}}};
    j.update(extra);
    return {200, j.dump()};
}
// Ended well with inline answers: the text of each key, or an error for "!".
inline RespostaRoteirizada lote_concluido(const std::map<std::string, std::string>& respostas) {
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& [chave, texto] : respostas) {
        nlohmann::json r = {{"metadata", {{"key", chave}}}};
        if (texto == "!")
            r["error"] = {{"code", 500}, {"message", "interno"}};
        else
            r["response"] = nlohmann::json::parse(resposta_gemini(texto));
        lista.push_back(r);
    }
    return situacao_lote(
        "SUCCEEDED",
        {{"metadata",
          {{"state", "BATCH_STATE_SUCCEEDED"}, {"output", {{"inlinedResponses", {{"inlinedResponses", lista}}}}}}}});
}

class ServicoLoteRoteirizado {
  public:
    explicit ServicoLoteRoteirizado(ServidorTeste& servidor) {
        servidor.responder_com([this](const PedidoRecebido& p) { return responder(p); });
    }

    // The readings of each job to be created, in order of creation; what a
    // results file download answers.
    void roteirizar(std::vector<std::vector<RespostaRoteirizada>> por_trabalho,
                    RespostaRoteirizada download = {200, ""}) {
        std::lock_guard l(trava_);
        roteiro_ = std::move(por_trabalho);
        download_ = std::move(download);
        lidas_.clear();
        criados_.clear();
        corpos_.clear();
    }
    void recusar_criacao(bool recusar) {
        std::lock_guard l(trava_);
        recusar_criacao_ = recusar;
    }
    // The request keys of each job created, in order.
    std::vector<std::vector<std::string>> criados() const {
        std::lock_guard l(trava_);
        return criados_;
    }
    // The requests of each job created (key -> generateContent body).
    std::vector<std::map<std::string, nlohmann::json>> corpos() const {
        std::lock_guard l(trava_);
        return corpos_;
    }
    // Readings of a job's state so far.
    int leituras() const { return leituras_.load(); }

  private:
    RespostaRoteirizada responder(const PedidoRecebido& p) {
        std::lock_guard l(trava_);
        if (p.metodo == "POST" && p.caminho.ends_with(":batchGenerateContent")) return criar(p);
        if (p.metodo == "POST" && p.caminho.ends_with(":generateContent"))
            return {200, resposta_gemini("resposta da chamada normal")};
        const std::string prefixo = "/v1beta/batches/j";
        if (p.metodo == "GET" && p.caminho.starts_with(prefixo)) {
            ++leituras_;
            const std::size_t n = std::stoul(p.caminho.substr(prefixo.size()));
            if (n == 0 || n > roteiro_.size() || roteiro_[n - 1].empty())
                return {404, erro_gemini(404, "trabalho desconhecido")};
            const auto& leituras = roteiro_[n - 1];
            return leituras[std::min(lidas_[n]++, leituras.size() - 1)];
        }
        if (p.caminho.starts_with("/download/")) return download_;
        return {404, erro_gemini(404, "não roteirizado: " + p.caminho)};
    }
    RespostaRoteirizada criar(const PedidoRecebido& p) {
        if (recusar_criacao_) return {400, erro_gemini(400, "modelo recusado")};
        std::vector<std::string> chaves;
        std::map<std::string, nlohmann::json> corpos;
        const nlohmann::json corpo = nlohmann::json::parse(p.corpo);
        for (const auto& r : corpo["batch"]["input_config"]["requests"]["requests"]) {
            chaves.push_back(r["metadata"]["key"]);
            corpos[r["metadata"]["key"]] = r["request"];
        }
        criados_.push_back(std::move(chaves));
        corpos_.push_back(std::move(corpos));
        return {200, fmt::format(R"({{"name":"batches/j{}"}})", criados_.size())};
    }

    mutable std::mutex trava_;
    std::vector<std::vector<RespostaRoteirizada>> roteiro_;
    RespostaRoteirizada download_{200, ""};
    std::map<std::size_t, std::size_t> lidas_;
    std::vector<std::vector<std::string>> criados_;
    std::vector<std::map<std::string, nlohmann::json>> corpos_;
    bool recusar_criacao_ = false;
    std::atomic<int> leituras_{0};
};

// A suite against the scripted service: the run's client points at it, a
// book folder waits, the lines about the book are kept, and the sleeper only
// records the waits.
class ComServicoRoteirizado : public testing::Test {
  protected:
    void SetUp() override {
        base::definir_dormidor([this](base::Segundos s) { esperas_.push_back(s.count()); });
        // What the start's model check would have learnt: no job needs a call to find it.
        for (const char* m : {"modelo-t", "modelo-e"})
            cliente_.conhecer_thinking(m, ai::FormaThinking::nivel);
    }
    void TearDown() override { base::definir_dormidor({}); }

    base::LinhaDeLog registrar() {
        return [this](std::string_view l) { linhas_.emplace_back(l); };
    }

    PastaPrograma programa_;
    ServidorTeste servidor_;
    ServicoLoteRoteirizado servico_{servidor_};
    VariavelAmbiente base_{"GEMINI_API_BASE", servidor_.base()};
    ai::Cliente cliente_{"CHAVE-SECRETA-123", "modelo-t", "modelo-e"};
    PastaTemporaria livro_;
    std::vector<std::string> linhas_;
    std::vector<double> esperas_;
};

}  // namespace certidoes::teste
