#include "revisao/edicao.h"

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/padroes.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "revisao/arquivo_revisao.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>

namespace certidoes::revisao {

namespace {

// A record file is a few kilobytes; the stages refuse one above 2 MiB.
constexpr std::uintmax_t LIMITE_BYTES = 16ull << 20;

const base::Padrao RX_MARCADOR(R"(<<<[^<>\n]{0,80}>>>)");
const base::Padrao RX_CABECALHO(R"(<<<\s*(?:MATR[IÍ]CULA|FOLHA|LIVRO)\b)", base::Padrao::ignorar_caixa);
// A numbered record file of arquivos/ ("certidao_3227.txt") or one of its parts ("certidao_3227_2.txt").
const base::Padrao RX_NOME_NUMERADO(R"(certidao_([0-9]{1,10})(_[0-9]{1,3})?\.txt)", base::Padrao::ignorar_caixa);

void conferir_versao(const fs::path& caminho, std::string_view aberta) {
    if (sha256_do_arquivo(caminho) != aberta)
        throw ArquivoMudou(
            fmt::format("{} foi alterado fora desta janela depois de aberto", caminho.filename().string()));
}

}  // namespace

VersaoAberta abrir_certidao(const fs::path& caminho) {
    const std::string bytes = base::ler_bytes(caminho, LIMITE_BYTES);
    VersaoAberta v;
    v.sha256 = base::sha256_hex(bytes);
    v.utf8_invalido = !base::utf8_valido(bytes);
    v.texto = v.utf8_invalido ? base::corrigir_utf8(bytes) : bytes;
    if (v.texto.starts_with("\xEF\xBB\xBF")) v.texto.erase(0, 3);
    return v;
}

std::string sha256_do_arquivo(const fs::path& caminho) {
    try {
        return base::sha256_hex(base::ler_bytes(caminho, LIMITE_BYTES));
    } catch (const std::exception&) {
        return "";
    }
}

std::string salvar_certidao(const fs::path& caminho, std::string_view texto, std::string_view aberta) {
    conferir_versao(caminho, aberta);
    base::gravar_certidao(caminho, texto);
    return base::sha256_hex(base::conteudo_editado(texto));
}

fs::path arquivo_com_numero(const fs::path& pasta, std::string_view numero, const fs::path& exceto) {
    const std::string valor = base::matricula_por_valor(numero);
    if (valor.empty()) return {};
    std::error_code ec;
    const auto outro = [&](const fs::path& p) { return !exceto.empty() && fs::equivalent(p, exceto, ec); };
    std::vector<fs::path> entradas;
    for (const fs::path& dir : {pasta / base::T_PASTA_SAIDA, pasta / base::T_PASTA_SAIDA_N}) {
        try {
            for (const fs::path& p : base::listar_pasta(dir))
                entradas.push_back(p);
        } catch (const std::exception&) {
            // a folder that is missing holds no record
        }
    }
    // A record of arquivos/ by its name, its first file before its parts; one
    // of arquivos_N by its header.
    fs::path parte, separada;
    for (const fs::path& p : entradas) {
        if (outro(p) || !fs::is_regular_file(p, ec)) continue;
        const std::string nome = p.filename().string();
        if (p.parent_path().filename() == base::T_PASTA_SAIDA) {
            const auto m = RX_NOME_NUMERADO.inteiro(nome);
            if (!m || base::matricula_por_valor(m->grupo(1)) != valor) continue;
            if (!m->participou(2)) return p;
            if (parte.empty()) parte = p;
            continue;
        }
        if (!separada.empty() || !base::minusculas(nome).ends_with(".txt")) continue;
        try {
            if (base::matricula_por_valor(base::matricula_do_cabecalho(base::ler_bytes(p, LIMITE_BYTES))) == valor)
                separada = p;
        } catch (const std::exception&) {
            // unreadable: it carries no number we can see
        }
    }
    return !parte.empty() ? parte : separada;
}

fs::path salvar_como_numero(const fs::path& pasta, const fs::path& caminho_n, std::string_view texto,
                            std::string_view numero, std::string_view aberta) {
    const std::string digitado = base::aparar(numero);
    const std::string n = base::matricula_por_valor(digitado);
    if (n.empty() || digitado.size() > 10)
        throw std::invalid_argument(fmt::format("'{}' não é um número de certidão", digitado));
    if (const fs::path outro = arquivo_com_numero(pasta, n, caminho_n); !outro.empty())
        throw NumeroEmUso(fmt::format("o número {} já é da certidão {}", n, outro.filename().string()), outro);
    conferir_versao(caminho_n, aberta);

    const std::string novo_nome = base::nome_certidao(base::tronco_certidao(n, ""));
    const fs::path destino = pasta / base::T_PASTA_SAIDA / novo_nome;
    const std::string conteudo = base::com_matricula(base::conteudo_editado(texto), n);
    fs::create_directories(destino.parent_path());
    if (!base::criar_exclusivo(destino))
        throw NumeroEmUso(fmt::format("o número {} já é da certidão {}", n, novo_nome), destino);
    try {
        base::gravar_atomico(destino, conteudo);
        if (!base::mesmo_conteudo(destino, conteudo))
            throw std::runtime_error(fmt::format("{} não ficou inteiro no disco", novo_nome));
    } catch (...) {
        std::error_code ec;
        fs::remove(destino, ec);
        throw;
    }
    const std::string antigo = caminho_n.filename().string();
    // The new file is whole: the copy it came from can go, and the index and
    // the review file follow the record.
    fs::remove(caminho_n);
    try {
        base::atualizar_indice(pasta, [&](base::IndiceCertidoes& i) { i.renomear(antigo, novo_nome); });
    } catch (const std::exception&) {
        // the record stands; only its pages are not known under the new name
    }
    try {
        ArquivoRevisao r(pasta);
        r.renomear(antigo, novo_nome);
        r.marcar(novo_nome, Estado::alterada);
        r.salvar();
    } catch (const std::exception&) {
        // the record stands; the review marks are a convenience
    }
    return destino;
}

std::vector<TrechoMarcador> marcadores_da_linha(std::string_view linha) {
    std::vector<TrechoMarcador> r;
    for (const base::Casamento& m : RX_MARCADOR.todos(linha))
        r.push_back({m.inicio(), m.fim(), RX_CABECALHO.no_inicio(m.grupo(0)).has_value()});
    return r;
}

}  // namespace certidoes::revisao
