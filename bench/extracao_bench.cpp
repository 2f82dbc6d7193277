// Stage-2 text pipeline benchmark: everything a record goes through except the
// model call (marker reading, parsing of a canned answer, date normalisation,
// the identification precedence, the book rules and the metrics), on one
// thread, over synthetic records of the three book types.
//
//   extracao_bench [registros]   (default 10000)

#include "base/pool.h"
#include "extraction/extracao_certidao.h"
#include "extraction/marcadores_txt.h"
#include "extraction/normalizacao.h"
#include "extraction/prompt_extracao.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace certidoes;

struct Registro {
    const shell::PerfilCertidao* perfil;
    std::string texto;
    std::string resposta;
    std::optional<std::string> matricula;
};

// A record file as stage 1 writes it: header lines, then about 1.5 kB of text.
std::string texto_sintetico(int n, std::string_view tipo) {
    std::string t = fmt::format("<<<MATRICULA {}>>>\n<<<FOLHA {}{}>>>\n", n, 1 + n % 300, n % 2 ? "V" : "");
    if (n % 5 == 0) t += fmt::format("<<<LIVRO {}>>>\n", tipo == "casamento" ? "31" : "A-31");
    for (int i = 0; i < 12; ++i)
        t += fmt::format(
            "Aos {} dias do mês de maio de mil novecentos e trinta, neste cartório, compareceu "
            "fulano de tal, natural deste município, linha {}.\n",
            1 + (n + i) % 28, i);
    t += "<<<INICIO_MARGEM>>>\nAverbação: nada consta.\n<<<FIM_MARGEM>>>";
    return t;
}

std::string resposta_sintetica(const shell::PerfilCertidao& p, int n) {
    if (p.PROGRAMA_CODIGO == "casamento")
        return fmt::format(
            "DATA_REGISTRO|||{} de Novembro de 1975\nLIVRO|||31\nFOLHA|||03\nTERMO|||{}\n"
            "NOME_NOIVO_SOLTEIRO|||José da Silva\nNOVO_NOME_NOIVO|||\nSEXO_NOIVO|||M\n"
            "NOME_NOIVA_SOLTEIRA|||Maria de Souza\nNOVO_NOME_NOIVA|||Maria da Silva\nSEXO_NOIVA|||F\n"
            "DATA_CASAMENTO|||vinte e nove de julho de mil novecentos e vinte e nove",
            1 + n % 28, n);
    const std::string nome = p.PROGRAMA_CODIGO == "obito" ? "NOME_OBITUADO" : "NOME";
    std::string r = fmt::format(
        "```\nDATA_REGISTRO|||{:02d}/05/1930\nLIVRO|||A-31\nFOLHAS|||90 verso\nTERMO|||{}\n{}|||Ana Maria\nde Jesus\n"
        "SEXO|||do sexo feminino\nFILIACAO_1|||ignorado\nFILIACAO_2|||Joana de Jesus\n",
        1 + n % 28, n, nome);
    if (p.PROGRAMA_CODIGO == "obito")
        r += "DATA_OBITO|||1930-05-02\nCOR_DA_PELE|||parda\nINDIGENTE|||NÃO\n```";
    else
        r += "DATA_NASCIMENTO|||3 de maio de 1930\n```";
    return r;
}

// One record's deterministic work; returns the row's filled count.
std::size_t processar(const Registro& r) {
    const auto& p = *r.perfil;
    const auto marcadores = extraction::ler_marcadores_do_txt(p, r.texto);
    const auto campos = extraction::parsear_resposta_pipe(p, r.resposta);
    extraction::LinhaCsv linha = extraction::linha_vazia(p, "certidao.txt");
    for (const auto& [campo, valor] : campos)
        linha.insert_or_assign(p.coluna_de(campo), valor);
    extraction::normalizar_datas_da_linha(linha);
    extraction::aplicar_identificacao(p, linha, marcadores, r.matricula, "",
                                      extraction::folha_verso_do_txt(p, r.texto));
    extraction::aplicar_regra_do_tipo(p, linha, r.texto);
    return extraction::_calcular_metricas(p, linha, {}).preenchidos();
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
    std::vector<Registro> registros;
    registros.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        const auto& p = shell::perfil_por_codigo(shell::APPS_INTERNOS[static_cast<std::size_t>(i % 3)]);
        const int n = 10'000 + i;
        registros.push_back({&p, texto_sintetico(n, p.PROGRAMA_CODIGO), resposta_sintetica(p, n), std::to_string(n)});
    }

    using Relogio = std::chrono::steady_clock;
    std::size_t preenchidos = 0;
    double melhor = 1e300;
    for (int rodada = 0; rodada < 3; ++rodada) {
        const auto inicio = Relogio::now();
        for (const Registro& r : registros)
            preenchidos += processar(r);
        melhor = std::min(melhor, std::chrono::duration<double>(Relogio::now() - inicio).count());
    }
    std::cout << fmt::format(
        "Etapa 2 sem o modelo: {} certidões em {:.3f} s numa thread (melhor de 3) = {:.0f} certidões/s "
        "(núcleos na afinidade do processo: {}; campos preenchidos: {})\n",
        total, melhor, total / melhor, base::nucleos_disponiveis(), preenchidos / 3);
    return 0;
}
