#pragma once

// What the steps of one stage-1 run share: its request, its services, its run
// log and its manifest. Lives for one call of _t_executar.

#include "ai/cliente.h"
#include "base/retornos.h"
#include "shell/log_execucao.h"
#include "shell/perfis.h"
#include "transcription/etapa1.h"
#include "transcription/retomada.h"

#include <filesystem>
#include <string>
#include <vector>

namespace certidoes::transcription {

struct ExecucaoEtapa1 {
    const shell::PerfilCertidao& perfil;
    const std::filesystem::path& pasta;
    const base::Progresso& progresso;
    const TestaParada& parar;
    const ServicosEtapa1& servicos;
    const std::vector<std::string>& fotos;
    const std::string ts;  // the run's time stamp in its file names
    const shell::LogExecucao log;
    const OpcoesEtapa1& opcoes;
    Manifesto& manifesto;

    void informar(int pct, const std::string& mensagem, base::Contagem contagem = {}) const {
        if (progresso) progresso(pct, mensagem, contagem);
    }
    bool parada() const { return parar && parar(); }
    ai::Cliente& cliente() const { return *servicos.cliente; }
};

}  // namespace certidoes::transcription
