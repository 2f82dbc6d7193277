#include "base/arquivo_certidao.h"

#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/texto.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>

namespace certidoes::base {

namespace fs = std::filesystem;

namespace {

// The record-number header line: ABRE_MATRICULA, the number, FECHA_MARCADOR.
constexpr std::string_view ABRE_MATRICULA = "<<<MATRICULA ";
constexpr std::string_view FECHA_MARCADOR = ">>>";

// Moves `origem` to `destino`, replacing it; falls back to copy and delete
// across file systems.
void mover(const fs::path& origem, const fs::path& destino) {
    std::error_code ec;
    fs::rename(origem, destino, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("falha ao mover", origem, destino, ec);
    fs::copy_file(origem, destino, fs::copy_options::overwrite_existing);
    fs::remove(origem);
}

// The record-number header line of a record file as this module writes it,
// or empty when the file has none or cannot be read.
std::string cabecalho_matricula(const fs::path& p) {
    try {
        const std::string primeira = linhas_certidao(ler_texto_utf8(p, Links::recusar)).front();
        const bool cabecalho = primeira.size() > ABRE_MATRICULA.size() + FECHA_MARCADOR.size() &&
                               primeira.starts_with(ABRE_MATRICULA) && primeira.ends_with(FECHA_MARCADOR);
        return cabecalho ? primeira : "";
    } catch (const std::exception&) {
        return "";
    }
}

// A line to a log that may be absent.
void dizer(const LinhaDeLog& log, std::string_view linha) {
    if (log) log(linha);
}

}  // namespace

const Padrao RX_TXT_PROBLEMA_N(R"(_N(?:_[0-9]+)?\.txt\z)", Padrao::ignorar_caixa);

std::string marcador_matricula(std::string_view numero) {
    return fmt::format("{}{}{}", ABRE_MATRICULA, numero, FECHA_MARCADOR);
}

std::string marcador_folha(std::string_view folha) {
    return fmt::format("<<<FOLHA {}>>>", folha);
}

std::string marcador_livro(std::string_view livro) {
    return fmt::format("<<<LIVRO {}>>>", livro);
}

std::string conteudo_certidao(const CabecalhoCertidao& cabecalho, const std::vector<std::string>& linhas) {
    std::vector<std::string> todas;
    todas.reserve(linhas.size() + 3);
    if (!cabecalho.matricula.empty()) todas.push_back(marcador_matricula(cabecalho.matricula));
    if (!cabecalho.folha.empty()) todas.push_back(marcador_folha(cabecalho.folha));
    if (!cabecalho.livro.empty()) todas.push_back(marcador_livro(cabecalho.livro));
    todas.insert(todas.end(), linhas.begin(), linhas.end());
    return juntar(todas, QUEBRA_LINHA);
}

std::vector<std::string> linhas_certidao(std::string_view conteudo) {
    std::vector<std::string> r;
    std::size_t inicio = 0;
    for (;;) {
        const auto fim = conteudo.find('\n', inicio);
        std::string_view l =
            conteudo.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        r.emplace_back(l);
        if (fim == std::string_view::npos) break;
        inicio = fim + 1;
    }
    return r;
}

std::string conteudo_editado(std::string_view texto) {
    std::vector<std::string> linhas;
    std::string atual;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
            linhas.push_back(std::move(atual));
            atual.clear();
        } else {
            atual.push_back(c);
        }
    }
    linhas.push_back(std::move(atual));
    while (!linhas.empty() && em_branco(linhas.back()))
        linhas.pop_back();
    return juntar(linhas, QUEBRA_LINHA);
}

void gravar_certidao(const fs::path& caminho, std::string_view texto) {
    gravar_atomico(caminho, conteudo_editado(texto));
}

namespace {

// The number of a record-number header line as this module writes it
// (blanks around it allowed), or nothing.
std::optional<std::string> numero_do_marcador(std::string_view linha) {
    const std::string l = aparar(linha);
    if (!l.starts_with(ABRE_MATRICULA) || !l.ends_with(FECHA_MARCADOR)) return std::nullopt;
    return aparar(
        std::string_view(l).substr(ABRE_MATRICULA.size(), l.size() - ABRE_MATRICULA.size() - FECHA_MARCADOR.size()));
}

}  // namespace

std::string com_matricula(std::string_view conteudo, std::string_view numero) {
    std::vector<std::string> linhas = linhas_certidao(conteudo);
    for (std::size_t i = 0; i < linhas.size() && i < 3; ++i) {
        if (numero_do_marcador(linhas[i])) {
            linhas[i] = marcador_matricula(numero);
            return juntar(linhas, QUEBRA_LINHA);
        }
    }
    if (linhas.size() == 1 && linhas[0].empty()) return marcador_matricula(numero);
    linhas.insert(linhas.begin(), marcador_matricula(numero));
    return juntar(linhas, QUEBRA_LINHA);
}

std::string matricula_do_cabecalho(std::string_view conteudo) {
    const std::vector<std::string> linhas = linhas_certidao(conteudo);
    for (std::size_t i = 0; i < linhas.size() && i < 3; ++i)
        if (const auto n = numero_do_marcador(linhas[i])) return *n;
    return "";
}

std::string matricula_por_valor(std::string_view numero) {
    const std::string n = aparar(numero);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return "";
    const auto primeiro = n.find_first_not_of('0');
    return primeiro == std::string::npos ? "" : n.substr(primeiro);
}

std::string tronco_certidao(std::string_view matricula, std::string_view parcial) {
    if (!matricula.empty()) return fmt::format("certidao_{}", matricula);
    std::string digitos;
    for (char c : parcial)
        if (c >= '0' && c <= '9') digitos.push_back(c);
    return digitos.empty() ? "certidao_N" : fmt::format("certidao_{}_N", digitos);
}

std::string tronco_sem_nome(std::string_view tronco) {
    if (minusculas(tronco).ends_with("_n")) return std::string(tronco);
    return fmt::format("{}_N", tronco);
}

std::string nome_certidao(std::string_view tronco, int k, std::string_view extensao) {
    if (k < 2) return fmt::format("{}{}", tronco, extensao);
    return fmt::format("{}_{}{}", tronco, k, extensao);
}

fs::path pasta_arquivos_n(const fs::path& pasta_txt) {
    fs::path pasta = pasta_txt;
    if (pasta.filename().empty()) pasta = pasta.parent_path();  // a trailing separator
    if (pasta.filename() == T_PASTA_SAIDA) return pasta.parent_path() / T_PASTA_SAIDA_N;
    return pasta / T_PASTA_SAIDA_N;
}

std::string _sanitizar_matricula_no(std::string_view numero, const LinhaDeLog& info) {
    if (numero.empty() || numero.find('?') != std::string_view::npos) return std::string(numero);
    const std::string s = aparar(numero);
    const std::size_t n = comprimento(s);
    if (n < 3) return s;
    const auto so_zeros = [](std::string_view r) { return r.find_first_not_of('0') == std::string_view::npos; };
    for (std::string_view prefixo : {"50", "40"}) {
        const std::string_view resto = std::string_view(s).substr(prefixo.size());
        if (s.starts_with(prefixo) && n <= 5 && !so_zeros(resto)) {  // the rest has 1 to 3 characters
            dizer(info, fmt::format("SANITIZADOR Nº: matrícula {} → {} (prefixo '{}' removido = 'Nº' cursivo fantasma)",
                                    s, resto, prefixo));
            return std::string(resto);
        }
    }
    for (std::string_view prefixo : {"5", "4"}) {
        const std::string_view resto = std::string_view(s).substr(1);
        if (n == 3 && s.starts_with(prefixo) && resto != "00") {
            dizer(info, fmt::format("SANITIZADOR Nº: matrícula {} → {} (prefixo '{}' removido = 'N' cursivo fantasma)",
                                    s, resto, prefixo));
            return std::string(resto);
        }
    }
    return s;
}

bool _mover_txt_problema(const fs::path& caminho_txt, const LinhaDeLog& log) {
    const std::string nome = caminho_txt.filename().string();
    try {
        const fs::path destino = caminho_txt.parent_path().parent_path() / T_PASTA_SAIDA_N;
        criar_pasta_real(destino);
        if (e_link_simbolico(caminho_txt)) throw ErroLinkSimbolico(aviso_link_ignorado(caminho_txt));
        // The same record already set apart by an earlier run stays as it is.
        std::error_code ec;
        if (fs::exists(caminho_txt, ec)) mover(caminho_txt, destino / nome);
        dizer(log, fmt::format("CERTIDÃO COM PROBLEMA — {} movido de arquivos/ para arquivos_N/", nome));
        return true;
    } catch (const std::exception& e) {
        dizer(log,
              fmt::format("⚠️ Não foi possível mover {} para arquivos_N/: {}", nome, prefixo(e.what(), 150)));
        return false;
    }
}

bool _mover_txt_sem_nome(const fs::path& caminho_txt, std::string_view rotulo_sem_nome, const LinhaDeLog& aviso) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(caminho_txt, ec);
    if (fs::is_symlink(st)) {
        dizer(aviso, aviso_link_ignorado(caminho_txt));
        return false;
    }
    if (!fs::is_regular_file(st)) return false;
    try {
        const fs::path destino_pasta = pasta_arquivos_n(caminho_txt.parent_path());
        criar_pasta_real(destino_pasta);

        const std::string tronco = tronco_sem_nome(caminho_txt.stem().string());
        const std::string extensao = caminho_txt.extension().string();
        // A file of the target name is this record set apart before (same
        // record-number header, or the same text) and is replaced; anything
        // else there, such as a record stage 1 set apart for an incomplete
        // reading, is another record and stays: the first free "_2", "_3"...
        // A version a person edited there is theirs, never this record's to replace.
        const fs::path livro = pasta_do_livro(destino_pasta);
        const IndiceCertidoes indice(livro);
        const std::string cabecalho = cabecalho_matricula(caminho_txt);
        const std::string conteudo = ler_bytes(caminho_txt, 0, Links::recusar);
        const auto mesmo_registro = [&](const fs::path& p) {
            // A link under the name is not read: it is not this record, and stays.
            if (e_link_simbolico(p)) return false;
            if (!fs::exists(p)) return true;
            if (mesmo_conteudo(p, conteudo)) return true;
            return !cabecalho.empty() && cabecalho_matricula(p) == cabecalho &&
                   !indice.editada(p.filename().string(), ler_bytes(p));
        };
        std::string novo = nome_certidao(tronco, 1, extensao);
        std::string observacao;
        if (!mesmo_registro(destino_pasta / novo)) {
            const std::string ocupado = novo;
            for (int k = 2; !mesmo_registro(destino_pasta / novo); ++k)
                novo = nome_certidao(tronco, k, extensao);
            observacao = fmt::format(" (arquivos_N/{} é outra certidão; mantido)", ocupado);
        }
        mover(caminho_txt, destino_pasta / novo);
        // The index follows the record to its new name; a failure there only
        // costs the record its pages in the review window.
        try {
            atualizar_indice(livro, [&](IndiceCertidoes& i) { i.renomear(caminho_txt.filename().string(), novo); });
        } catch (const std::exception& e) {
            dizer(aviso, fmt::format("Índice das certidões não atualizado para {}: {}", novo, prefixo(e.what(), 150)));
        }
        dizer(aviso, fmt::format("{} — {} movido para arquivos_N/{}{}", rotulo_sem_nome,
                                 caminho_txt.filename().string(), novo, observacao));
        return true;
    } catch (const std::exception& e) {
        dizer(aviso, fmt::format("Não foi possível mover {} para arquivos_N: {}", caminho_txt.string(),
                                 prefixo(e.what(), 150)));
        return false;
    }
}

}  // namespace certidoes::base
