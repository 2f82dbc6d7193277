/*
 * Saves transcribed pages in two forms: one file per page, named after the page id, and one
 * combined file with a batch's pages under banners. Both paths build the whole text in memory,
 * convert its line breaks and hand it to a single atomic write. Both turn a standard exception
 * into a warning or log line, so a failed save does not stop the caller.
 */
#include "transcription/paginas_brutas.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "transcription/segmentacao.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <exception>

namespace certidoes::transcription {

namespace fs = std::filesystem;

std::string nome_pagina_bruta(std::string_view id_pag) {
    std::string r;
    for (char32_t c : base::decodificar(id_pag)) {
        const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
        // The range spans the categories Lu, Ll, Lt, Lm and Lo, so accented letters survive, while
        // a separate combining mark becomes '_'. For example, "12/b c" gives "12_b_c.txt".
        const bool letra = cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
        const bool digito = cat == UTF8PROC_CATEGORY_ND;
        if (letra || digito || c == U'_' || c == U'-' || c == U'.')
            r += base::codificar(c);
        else
            r += '_';
    }
    return r + ".txt";
}

bool gravar_pagina_bruta(const fs::path& pasta, const std::string& id, const std::string& texto) {
    try {
        const fs::path brutas = pasta / PASTA_PAGINAS;
        base::criar_pasta_real(brutas);
        base::gravar_atomico(brutas / nome_pagina_bruta(id),
                             base::com_quebra_plataforma(texto.empty() ? TEXTO_PAGINA_VAZIA : texto));
        return true;
    } catch (const std::exception& ex) {
        shell::diag::aviso(fmt::format("Falha ao gravar página bruta {}: {}", id, ex.what()));
        return false;
    }
}

fs::path gravar_transcricoes(const fs::path& pasta, std::string_view ts, const shell::LogExecucao& log,
                             const std::vector<std::string>& ids,
                             const std::map<std::string, std::string>& transcricoes) {
    const fs::path combinado = pasta / fmt::format("transcricoes_{}.txt", ts);
    try {
        const std::string barra = base::repetir("█", 70);
        std::string tudo = "TRANSCRIÇÕES BRUTAS DO GEMINI — UMA PÁGINA POR VEZ\n";
        for (const std::string& id : ids) {
            // at() throws for an id that has no transcription. The write comes only after the
            // loop, so in that case no combined file is written and the failure is just logged.
            const std::string& t = transcricoes.at(id);
            tudo += fmt::format("\n{}\n█ PÁGINA: {}\n{}\n{}\n", barra, id, barra,
                                t.empty() ? std::string(TEXTO_PAGINA_VAZIA) : t);
        }
        base::gravar_atomico(combinado, base::com_quebra_plataforma(tudo));
        _t_log(log, fmt::format("TRANSCRIÇÃO — transcrições brutas salvas em {}", combinado.filename().string()));
    } catch (const std::exception& ex) {
        _t_log(log, fmt::format("⚠️ Falha ao salvar transcrições brutas: {}", ex.what()));
    }
    return combinado;
}

}  // namespace certidoes::transcription
