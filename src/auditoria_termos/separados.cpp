#include "auditoria_termos/separados.h"

#include "auditoria_termos/citacao.h"
#include "auditoria_termos/comum.h"
#include "base/arquivos.h"
#include "base/csv.h"
#include "base/padroes.h"
#include "base/texto.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

namespace certidoes::auditoria_termos {

namespace {

namespace fs = std::filesystem;
using base::aparar;

constexpr std::size_t MAX_CHARS_INICIO = 90;
// A record file is a few KiB; a larger one is listed as unreadable, unread.
constexpr std::uintmax_t MAX_BYTES_ARQUIVO_N = std::uintmax_t{2} * 1024 * 1024;

const base::Padrao& rx_marcador() {
    static const base::Padrao rx(R"(<<<\s*(MATRICULA|FOLHA|LIVRO)\s+([^>]*)>>>)", base::Padrao::ignorar_caixa);
    return rx;
}

const base::Padrao& rx_final_problema() {
    static const base::Padrao rx("_N(?:_[0-9]+)?$", base::Padrao::ignorar_caixa);
    return rx;
}

std::string celula_aparada(const base::LinhaCsv& linha, std::string_view coluna) {
    const std::string* c = coluna.empty() ? nullptr : celula(linha, coluna);
    return c ? aparar(*c) : std::string();
}

struct Motivo {
    std::string termo, folha, livro, motivo, faltando;
};

// Reasons-file rows by record file name; a later row wins. Any failure: none.
std::map<std::string, Motivo> ler_motivos(const fs::path& pasta) {
    std::map<std::string, Motivo> r;
    try {
        const fs::path arquivo = pasta / ARQ_MOTIVOS;
        std::error_code ec;
        // The file itself, never what a link points to.
        if (!fs::is_regular_file(fs::symlink_status(arquivo, ec))) return r;
        base::LeitorCsv leitor(arquivo);
        for (base::LinhaCsv linha; leitor.proxima(linha);) {
            const Motivo m{celula_aparada(linha, "Termo"), celula_aparada(linha, "Folha"),
                           celula_aparada(linha, "Livro"), celula_aparada(linha, "Motivo"),
                           celula_aparada(linha, "Campos_faltando")};
            const std::string* nomes = celula(linha, "Arquivo_N");
            if (!nomes) continue;
            std::size_t inicio = 0;
            for (;;) {
                const std::size_t virgula = nomes->find(',', inicio);
                const std::string nome = aparar(std::string_view(*nomes).substr(inicio, virgula - inicio));
                if (!nome.empty()) r[nome] = m;
                if (virgula == std::string::npos) break;
                inicio = virgula + 1;
            }
        }
    } catch (const std::exception&) {
        r.clear();
    }
    return r;
}

struct Cabecalho {
    std::map<std::string, std::string> marcadores;  // first value per upper-cased word
    std::string inicio;
};

Cabecalho ler_cabecalho(const fs::path& arquivo) {
    Cabecalho c;
    std::string texto;
    try {
        texto = base::ler_texto_tolerante(arquivo, MAX_BYTES_ARQUIVO_N, base::Links::recusar);
    } catch (const std::exception&) {
        return c;
    }
    for (const std::string& linha : base::dividir_linhas(texto)) {
        bool tem_marcador = false;
        for (const base::Casamento& m : rx_marcador().todos(linha)) {
            const std::string valor = aparar(m.grupo(2));
            if (valor.empty()) continue;  // "<<<FOLHA >>>" carries nothing
            tem_marcador = true;
            c.marcadores.emplace(base::maiusculas(m.grupo(1)), valor);
        }
        if (c.inicio.empty() && !tem_marcador) {
            const std::string aparada = aparar(linha);
            if (!aparada.empty() && !aparada.starts_with("<<<")) c.inicio = base::prefixo(aparada, MAX_CHARS_INICIO);
        }
    }
    return c;
}

// Digits of a file name without its extension and problem ending.
std::string digitos_do_nome(const fs::path& arquivo) {
    const std::string radical = arquivo.stem().string();
    const auto fim = rx_final_problema().procurar(radical);
    std::string r;
    for (const char ch : std::string_view(radical).substr(0, fim ? fim->inicio() : radical.size()))
        if (digito(ch)) r += ch;
    return r;
}

std::string valor_ou(const std::string& preferido, const std::map<std::string, std::string>& marcadores,
                     const std::string& palavra) {
    if (!preferido.empty()) return preferido;
    const auto it = marcadores.find(palavra);
    return it == marcadores.end() ? std::string() : it->second;
}

Separado descrever(const fs::path& arquivo, const Motivo* motivo, std::string_view nome_principal) {
    const Cabecalho cab = ler_cabecalho(arquivo);
    const Motivo vazio;
    const Motivo& m = motivo ? *motivo : vazio;
    Separado s;
    s.arquivo = arquivo.filename().string();
    s.termo = valor_ou(m.termo, cab.marcadores, "MATRICULA");
    s.folha = valor_ou(m.folha, cab.marcadores, "FOLHA");
    s.livro = valor_ou(m.livro, cab.marcadores, "LIVRO");
    s.faltando = m.faltando;
    s.inicio = cab.inicio;
    const std::string folha = s.folha.empty() ? "?" : celula_citada(s.folha);
    if (!m.motivo.empty()) {
        s.motivo = m.motivo;
    } else if (!s.termo.empty()) {
        s.motivo = fmt::format("{} nao encontrado no texto transcrito", nome_principal);
    } else {
        s.motivo = "numero do termo nao identificado com seguranca na margem";
        if (const std::string dig = digitos_do_nome(arquivo); !dig.empty())
            s.motivo += fmt::format(" (digitos lidos: {})", dig);
    }
    if (!s.termo.empty()) {
        const std::string proxima = _proxima_face(s.folha);
        s.procurar = fmt::format(
            "folha {} — o registro pode continuar na face seguinte{}: confira se essa foto esta no lote; se estiver "
            "ilegivel, preencha manualmente.",
            folha, proxima.empty() ? "" : " (" + proxima + ")");
    } else {
        s.procurar = fmt::format("folha {} — localize pelo inicio do texto e confira o numero na margem.", folha);
    }
    return s;
}

}  // namespace

std::string _nome_principal(const std::vector<std::string>& cabecalho) {
    if (contem(cabecalho, "Nome_Noivo_Solteiro")) return "nome do noivo";
    if (contem(cabecalho, "NOME DO OBITUADO")) return "nome do obituado";
    if (contem(cabecalho, "NOME")) return "nome do registrado";
    return "nome principal";
}

std::vector<Separado> _descrever_arquivos_n(const fs::path& pasta, std::string_view nome_principal,
                                            std::vector<std::string>* ignorados) {
    const auto ignorar = [&](std::string aviso) {
        if (ignorados) ignorados->push_back(std::move(aviso));
    };
    try {
        base::exigir_pasta_real(pasta);
    } catch (const base::ErroLinkSimbolico& e) {
        ignorar(e.what());
        return {};
    }
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return {};
    std::vector<std::pair<std::string, fs::path>> arquivos;
    std::vector<std::pair<std::string, fs::path>> links;
    try {
        for (const fs::path& p : base::listar_pasta(pasta)) {
            if (base::minusculas(p.extension().string()) != ".txt") continue;
            const fs::file_status st = fs::symlink_status(p, ec);
            if (fs::is_symlink(st))
                links.emplace_back(base::minusculas(p.filename().string()), p);
            else if (fs::is_regular_file(st))
                arquivos.emplace_back(base::minusculas(p.filename().string()), p);
        }
    } catch (const std::exception&) {
        return {};
    }
    std::sort(links.begin(), links.end());
    for (const auto& [_, caminho] : links)
        ignorar(base::aviso_link_ignorado(caminho));
    std::sort(arquivos.begin(), arquivos.end());
    const auto motivos = ler_motivos(pasta);
    std::vector<Separado> r;
    r.reserve(arquivos.size());
    for (const auto& [_, caminho] : arquivos) {
        const auto m = motivos.find(caminho.filename().string());
        r.push_back(descrever(caminho, m == motivos.end() ? nullptr : &m->second, nome_principal));
    }
    return r;
}

std::string _proxima_face(std::string_view folha) {
    std::string f = aparar(folha);
    const bool verso = !f.empty() && (f.back() == 'V' || f.back() == 'v');
    if (verso) f.pop_back();
    if (f.empty() || !std::all_of(f.begin(), f.end(), digito)) return {};
    std::uint64_t n = 0;
    if (std::from_chars(f.data(), f.data() + f.size(), n).ec != std::errc()) return {};
    if (!verso) return std::to_string(n) + "V";
    if (n == UINT64_MAX) return {};
    return std::to_string(n + 1);
}

}  // namespace certidoes::auditoria_termos
