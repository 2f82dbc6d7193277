#include "auditoria_termos/auditoria.h"

#include "base/arquivos.h"
#include "base/padroes.h"
#include "base/texto.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

namespace certidoes::auditoria_termos {

namespace {

using base::aparar;
using base::TabelaCsv;

constexpr std::size_t MAX_CHARS_INICIO = 90;
// A record file is a few KiB; a larger one is listed as unreadable, unread.
constexpr std::uintmax_t MAX_BYTES_ARQUIVO_N = std::uintmax_t{2} * 1024 * 1024;
// The record file's name in every CSV row (found by its exact name, like every column).
constexpr std::string_view COLUNA_ARQUIVO = "Arquivo";

struct CamposDoTipo {
    std::string_view tipo;
    std::vector<std::string_view> esperados;
    std::vector<std::string_view> vazio_permitido;
};

// The audit's own copy of each book type's content columns.
const std::array<CamposDoTipo, 3> CAMPOS_POR_TIPO = {{
    {"casamento",
     {"Data_Registro", "Livro", "Folha", "Termo", "Nome_Noivo_Solteiro", "Novo_Nome_Noivo", "Sexo_Noivo",
      "Nome_Noiva_Solteira", "Novo_Nome_Noiva", "Sexo_Noiva", "Data_Casamento"},
     {}},
    {"nascimento",
     {"DATA REGISTRO", "LIVRO", "FOLHAS", "TERMO", "NOME", "SEXO", "FILIAÇÃO 1", "SEXO 1", "FILIAÇÃO 2", "SEXO 2",
      "DATA DO NASCIMENTO"},
     {}},
    {"obito",
     {"DATA REGISTRO", "LIVRO", "FOLHAS", "TERMO", "NOME DO OBITUADO", "SEXO", "FILIAÇÃO 1", "SEXO 1", "FILIAÇÃO 2",
      "SEXO 2", "DATA DO ÓBITO", "COR DA PELE", "INDIGENTE"},
     {"INDIGENTE", "FILIAÇÃO 1", "FILIAÇÃO 2"}},
}};

const base::Padrao& rx_marcador() {
    static const base::Padrao rx(R"(<<<\s*(MATRICULA|FOLHA|LIVRO)\s+([^>]*)>>>)", base::Padrao::ignorar_caixa);
    return rx;
}

const base::Padrao& rx_final_problema() {
    static const base::Padrao rx("_N(?:_[0-9]+)?$", base::Padrao::ignorar_caixa);
    return rx;
}

bool digito(char c) {
    return c >= '0' && c <= '9';
}

bool contem(const std::vector<std::string>& lista, std::string_view valor) {
    return std::find(lista.begin(), lista.end(), valor) != lista.end();
}

std::string chave_controle(std::string_view coluna) {
    return base::minusculas(aparar(coluna));
}

// The cell of a row, or nullptr when the row lacks the column.
const std::string* celula(const base::LinhaCsv& linha, std::string_view coluna) {
    const auto it = linha.find(coluna);
    return it == linha.end() ? nullptr : &it->second;
}

std::string celula_aparada(const base::LinhaCsv& linha, std::string_view coluna) {
    const std::string* c = coluna.empty() ? nullptr : celula(linha, coluna);
    return c ? aparar(*c) : std::string();
}

std::vector<std::string> como_texto(std::vector<Termo> numeros) {
    std::vector<std::string> r;
    r.reserve(numeros.size());
    for (Termo& n : numeros)
        r.push_back(std::move(n).texto());
    return r;
}

std::string sem_zeros_a_esquerda(std::string digitos) {
    const std::size_t primeiro = digitos.find_first_not_of('0');
    if (primeiro == std::string::npos) return "0";
    digitos.erase(0, primeiro);
    return digitos;
}

// --- set-apart records ---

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

// --- content audit ---

// Year of a date cell: the first run of exactly four digits.
std::optional<int> ano_de(std::string_view texto) {
    std::size_t i = 0;
    while (i < texto.size()) {
        if (!digito(texto[i])) {
            ++i;
            continue;
        }
        std::size_t fim = i;
        while (fim < texto.size() && digito(texto[fim]))
            ++fim;
        if (fim - i == 4) {
            int ano = 0;
            std::from_chars(texto.data() + i, texto.data() + fim, ano);
            return ano;
        }
        i = fim;
    }
    return std::nullopt;
}

// Reference year among the neighbours: the most frequent, when it occurs at
// least twice. When several years are equally frequent, the one nearest to the
// row's own year wins (the earlier of two equally near): a row is flagged only
// when it is far from every year that dominates its neighbourhood.
std::optional<int> ano_de_referencia(const std::vector<int>& vizinhos, int proprio) {
    std::map<int, int> contagem;
    int maximo = 0;
    for (const int a : vizinhos)
        maximo = std::max(maximo, ++contagem[a]);
    if (maximo < 2) return std::nullopt;
    std::optional<int> melhor;
    for (const auto& [ano, n] : contagem)  // ascending years: the earlier wins a tie in distance
        if (n == maximo && (!melhor || std::abs(ano - proprio) < std::abs(*melhor - proprio))) melhor = ano;
    return melhor;
}

const CamposDoTipo* campos_do_tipo(std::string_view tipo) {
    for (const CamposDoTipo& c : CAMPOS_POR_TIPO)
        if (c.tipo == tipo) return &c;
    return nullptr;
}

}  // namespace

bool linha_de_erro(const base::LinhaCsv& linha, const std::vector<std::string>& cabecalho) {
    const std::string* arquivo = celula(linha, COLUNA_ARQUIVO);
    if (!arquivo || base::em_branco(*arquivo)) return false;
    bool outra = false;
    for (const std::string& c : cabecalho) {
        if (c.empty() || c == COLUNA_ARQUIVO) continue;
        outra = true;
        if (const std::string* v = celula(linha, c); v && !base::em_branco(*v)) return false;
    }
    return outra;
}

Numero::Numero(std::uint64_t n) : digitos_(std::to_string(n)) {}

std::optional<Numero> Numero::de_digitos(std::string_view digitos) {
    if (digitos.empty() || !std::all_of(digitos.begin(), digitos.end(), digito)) return std::nullopt;
    Numero n;
    n.digitos_ = sem_zeros_a_esquerda(std::string(digitos));
    return n;
}

Numero Numero::sucessor() const {
    return *this + Numero(1);
}

Numero Numero::antecessor() const {
    return *this - Numero(1);
}

Numero operator+(const Numero& a, const Numero& b) {
    const std::string& x = a.digitos_;
    const std::string& y = b.digitos_;
    std::string r(std::max(x.size(), y.size()) + 1, '0');
    int vai = 0;
    for (std::size_t i = 0; i + 1 < r.size() || vai; ++i) {
        const int d =
            vai + (i < x.size() ? x[x.size() - 1 - i] - '0' : 0) + (i < y.size() ? y[y.size() - 1 - i] - '0' : 0);
        r[r.size() - 1 - i] = static_cast<char>('0' + d % 10);
        vai = d / 10;
    }
    Numero n;
    n.digitos_ = sem_zeros_a_esquerda(std::move(r));
    return n;
}

Numero operator-(const Numero& a, const Numero& b) {
    if (a <= b) return Numero();
    const std::string& x = a.digitos_;
    const std::string& y = b.digitos_;
    std::string r = x;
    int emprestimo = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        int d = (x[x.size() - 1 - i] - '0') - emprestimo - (i < y.size() ? y[y.size() - 1 - i] - '0' : 0);
        emprestimo = d < 0;
        if (d < 0) d += 10;
        r[r.size() - 1 - i] = static_cast<char>('0' + d);
    }
    Numero n;
    n.digitos_ = sem_zeros_a_esquerda(std::move(r));
    return n;
}

std::strong_ordering operator<=>(const Numero& a, const Numero& b) {
    if (a.digitos_.size() != b.digitos_.size()) return a.digitos_.size() <=> b.digitos_.size();
    const int c = a.digitos_.compare(b.digitos_);
    return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::ostream& operator<<(std::ostream& os, const Numero& n) {
    return os << n.texto();
}

Numero tamanho(const Lacuna& lacuna) {
    if (lacuna.ultimo < lacuna.primeiro) return Numero();
    return (lacuna.ultimo - lacuna.primeiro).sucessor();
}

Numero total_faltando(const ResultadoAuditoria& resultado) {
    Numero n;
    for (const Lacuna& l : resultado.faltando_real)
        n = n + tamanho(l);
    return n;
}

std::vector<std::string> numeros_da_lacuna(const Lacuna& lacuna) {
    std::vector<std::string> r;
    if (tamanho(lacuna) > Numero(MAX_LACUNA_NUMERO_A_NUMERO)) return r;
    for (Termo t = lacuna.primeiro; t <= lacuna.ultimo; t = t.sucessor())
        r.push_back(t.texto());
    return r;
}

std::optional<Termo> _extrair_ordem(std::string_view texto) {
    const auto inicio = std::find_if(texto.begin(), texto.end(), digito);
    if (inicio == texto.end()) return std::nullopt;
    const auto fim = std::find_if_not(inicio, texto.end(), digito);
    auto n = Numero::de_digitos(
        texto.substr(static_cast<std::size_t>(inicio - texto.begin()), static_cast<std::size_t>(fim - inicio)));
    if (!n || n->zero()) return std::nullopt;
    return n;
}

std::string cortar_citacao(std::string_view texto) {
    if (base::comprimento(texto) <= MAX_CHARS_CELULA_CITADA) return std::string(texto);
    return base::prefixo(texto, MAX_CHARS_CELULA_CITADA - 1) + "…";
}

std::string celula_citada(std::string_view celula) {
    return cortar_citacao(base::aparar_view(celula));
}

FonteCsv::FonteCsv(const TabelaCsv& tabela) : tabela_(&tabela), cabecalho_(tabela.cabecalho) {}

FonteCsv::FonteCsv(fs::path arquivo) : arquivo_(std::move(arquivo)) {
    cabecalho_ = base::LeitorCsv(arquivo_).cabecalho();
}

void FonteCsv::percorrer(const std::function<void(const base::LinhaCsv&)>& visitar) const {
    if (tabela_) {
        for (const base::LinhaCsv& linha : tabela_->linhas)
            visitar(linha);
        return;
    }
    base::LeitorCsv leitor(arquivo_);
    for (base::LinhaCsv linha; leitor.proxima(linha);)
        visitar(linha);
}

std::vector<Termo> _ler_ordens_do_csv(const FonteCsv& fonte, std::string_view coluna_termo) {
    if (!contem(fonte.cabecalho(), coluna_termo)) return {};
    std::vector<Termo> r;
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        if (const std::string* c = celula(linha, coluna_termo))
            if (auto n = _extrair_ordem(*c)) r.push_back(std::move(*n));
    });
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

std::optional<Termo> termo_do_arquivo(std::string_view nome) {
    static const base::Padrao rx(R"(certidao_([0-9]+)\.txt(?: \(\+[0-9]+ parte\(s\)\))?)", base::Padrao::ignorar_caixa);
    const std::string aparado = aparar(nome);
    const auto m = rx.inteiro(aparado);
    if (!m) return std::nullopt;
    return _extrair_ordem(m->grupo(1));
}

std::vector<ErroExtracao> _erros_de_extracao(const FonteCsv& fonte) {
    std::vector<ErroExtracao> r;
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        if (!linha_de_erro(linha, fonte.cabecalho())) return;
        const std::string& arquivo = *celula(linha, COLUNA_ARQUIVO);
        const auto n = termo_do_arquivo(arquivo);
        r.push_back({n ? n->texto() : std::string(), celula_citada(arquivo)});
    });
    return r;
}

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

std::vector<Lacuna> _detectar_lacunas(const std::vector<Termo>& numeros) {
    std::vector<Lacuna> r;
    for (std::size_t i = 1; i < numeros.size(); ++i)
        if (Termo seguinte = numeros[i - 1].sucessor(); seguinte < numeros[i])
            r.push_back({std::move(seguinte), numeros[i].antecessor()});
    return r;
}

std::string _tipo_certidao(const std::vector<std::string>& cabecalho) {
    const auto algum = [&](std::initializer_list<std::string_view> colunas) {
        return std::any_of(colunas.begin(), colunas.end(), [&](std::string_view c) { return contem(cabecalho, c); });
    };
    if (algum({"Nome_Noivo_Solteiro", "Nome_Noiva_Solteira", "Data_Casamento"})) return "casamento";
    if (algum({"NOME DO OBITUADO", "DATA DO ÓBITO"})) return "obito";
    if (algum({"DATA DO NASCIMENTO", "NOME"})) return "nascimento";
    return {};
}

std::vector<std::string> colunas_esperadas(const std::vector<std::string>& cabecalho) {
    std::vector<std::string> colunas;
    for (const std::string& c : cabecalho)
        if (!c.empty() && !contem(colunas, c)) colunas.push_back(c);
    std::vector<std::string> esperadas;
    if (const CamposDoTipo* t = campos_do_tipo(_tipo_certidao(cabecalho))) {
        for (const std::string_view c : t->esperados)
            if (contem(colunas, c) &&
                std::find(t->vazio_permitido.begin(), t->vazio_permitido.end(), c) == t->vazio_permitido.end())
                esperadas.emplace_back(c);
    } else {
        for (const std::string& c : colunas)
            if (chave_controle(c) != "arquivo") esperadas.push_back(c);
    }
    return esperadas;
}

namespace {

// The content audit, given the distinct numbers of the rows ascending: each
// row then holds the rank of its number instead of the number.
ConteudoCsv auditar_conteudo(const FonteCsv& fonte, std::string_view coluna_termo,
                             const std::vector<Termo>& distintos) {
    ConteudoCsv r;
    std::vector<std::string> colunas;
    for (const std::string& c : fonte.cabecalho())
        if (!c.empty() && !contem(colunas, c)) colunas.push_back(c);

    r.tipo = _tipo_certidao(fonte.cabecalho());
    const std::vector<std::string> esperadas = colunas_esperadas(fonte.cabecalho());
    std::vector<std::string> colunas_data;
    for (const std::string& c : colunas)
        if (chave_controle(c).starts_with("data")) colunas_data.push_back(c);

    // First visit: per row only its number, its years and, when it lacks
    // fields, its missing-field record.
    using Indice = std::uint32_t;  // of a row, or of a number's rank
    constexpr Indice SEM_NUMERO = std::numeric_limits<Indice>::max();
    constexpr std::int16_t SEM_ANO = -1;
    std::vector<Indice> numeros;                                       // per row: rank of its number
    std::vector<std::vector<std::int16_t>> anos(colunas_data.size());  // per date column, per row
    std::vector<std::pair<Indice, CampoAusente>> ausentes;             // file row, record
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        if (numeros.size() >= SEM_NUMERO - 1) throw std::length_error("CSV com linhas demais");
        const auto i = static_cast<Indice>(numeros.size());
        const std::string* c = celula(linha, coluna_termo);
        Indice rank = SEM_NUMERO;
        if (const auto n = c ? _extrair_ordem(*c) : std::nullopt) {
            const auto it = std::lower_bound(distintos.begin(), distintos.end(), *n);
            if (it != distintos.end() && *it == *n) rank = static_cast<Indice>(it - distintos.begin());
        }
        numeros.push_back(rank);
        for (std::size_t k = 0; k < colunas_data.size(); ++k) {
            const std::string* v = celula(linha, colunas_data[k]);
            const auto ano = v ? ano_de(*v) : std::nullopt;
            anos[k].push_back(ano ? static_cast<std::int16_t>(*ano) : SEM_ANO);
        }
        if (linha_de_erro(linha, fonte.cabecalho())) return;  // reported as an extraction error
        CampoAusente a;
        for (const std::string& e : esperadas) {
            const std::string* v = celula(linha, e);
            if (!v || base::em_branco(*v)) a.campos.push_back(e);
        }
        if (a.campos.empty()) return;
        a.termo = celula_citada(c ? std::string_view(*c) : std::string_view());
        const std::string* arquivo = celula(linha, COLUNA_ARQUIVO);
        a.arquivo = celula_citada(arquivo ? std::string_view(*arquivo) : std::string_view());
        ausentes.emplace_back(i, std::move(a));
    });

    // Audit order: rows with a number ascending (ties in file order), then the others.
    // (A row without a number has the largest rank, so it sorts after all others.)
    std::vector<Indice> ordem(numeros.size());
    for (std::size_t i = 0; i < ordem.size(); ++i)
        ordem[i] = static_cast<Indice>(i);
    std::stable_sort(ordem.begin(), ordem.end(), [&](Indice a, Indice b) { return numeros[a] < numeros[b]; });
    numeros = {};
    std::vector<Indice> posicao(ordem.size());
    for (std::size_t p = 0; p < ordem.size(); ++p)
        posicao[ordem[p]] = static_cast<Indice>(p);

    std::stable_sort(ausentes.begin(), ausentes.end(),
                     [&](const auto& a, const auto& b) { return posicao[a.first] < posicao[b.first]; });
    for (auto& [_, a] : ausentes)
        r.campos_ausentes.push_back(std::move(a));

    posicao = {};

    struct Discrepancia {
        std::size_t coluna, linha;
        int ano, referencia, diferenca;
    };
    std::vector<Discrepancia> discrepancias;  // by column, then in audit order
    for (std::size_t k = 0; k < colunas_data.size(); ++k) {
        const auto ano_na = [&](std::size_t p) { return anos[k][ordem[p]]; };
        for (std::size_t p = 0; p < ordem.size(); ++p) {
            if (ano_na(p) == SEM_ANO) continue;
            std::vector<int> vizinhos;
            const std::size_t de = p >= JANELA_VIZINHOS ? p - JANELA_VIZINHOS : 0;
            const std::size_t ate = std::min(ordem.size() - 1, p + JANELA_VIZINHOS);
            for (std::size_t q = de; q <= ate; ++q)
                if (q != p && ano_na(q) != SEM_ANO) vizinhos.push_back(ano_na(q));
            if (vizinhos.size() < MIN_VIZINHOS_COM_ANO) continue;
            const auto referencia = ano_de_referencia(vizinhos, ano_na(p));
            if (!referencia) continue;
            const int diferenca = std::abs(ano_na(p) - *referencia);
            if (diferenca <= LIMIAR_ANOS_DISCREPANCIA) continue;
            discrepancias.push_back({k, ordem[p], ano_na(p), *referencia, diferenca});
        }
    }
    if (discrepancias.empty()) return r;

    // Second visit: the cells of the rows with a discrepancy.
    struct Celulas {
        std::string termo, arquivo;
        std::vector<std::string> datas;
    };
    std::map<std::size_t, Celulas> celulas;
    for (const Discrepancia& d : discrepancias)
        celulas.emplace(d.linha, Celulas{});
    std::size_t i = 0;
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        const auto it = celulas.find(i++);
        if (it == celulas.end()) return;
        const auto citada = [&](std::string_view coluna) {
            const std::string* v = coluna.empty() ? nullptr : celula(linha, coluna);
            return celula_citada(v ? std::string_view(*v) : std::string_view());
        };
        it->second.termo = citada(coluna_termo);
        it->second.arquivo = citada(COLUNA_ARQUIVO);
        for (const std::string& c : colunas_data)
            it->second.datas.push_back(citada(c));
    });
    for (const Discrepancia& d : discrepancias) {
        const Celulas& c = celulas.at(d.linha);
        // The file may have changed between the visits; a row now missing reports empty cells.
        const std::string data = d.coluna < c.datas.size() ? c.datas[d.coluna] : std::string();
        r.datas_discrepantes.push_back(
            {c.termo, c.arquivo, colunas_data[d.coluna], data, d.ano, d.referencia, d.diferenca});
    }
    return r;
}

}  // namespace

ConteudoCsv _auditar_conteudo_csv(const FonteCsv& fonte, std::string_view coluna_termo) {
    return auditar_conteudo(fonte, coluna_termo, _ler_ordens_do_csv(fonte, coluna_termo));
}

ResultadoAuditoria auditar_sequencia_termos(const fs::path& csv_path, const fs::path& pasta_arquivos_n,
                                            std::string_view coluna_termo,
                                            const std::vector<std::string>& nao_processadas) {
    ResultadoAuditoria r;
    for (const std::string& nome : nao_processadas) {
        const auto n = termo_do_arquivo(nome);
        r.nao_processadas.push_back({n ? n->texto() : std::string(), celula_citada(nome)});
    }
    std::error_code ec;
    const TabelaCsv vazia;
    // Failures reading the CSV here go to the caller.
    const FonteCsv fonte = fs::exists(csv_path, ec) ? FonteCsv(csv_path) : FonteCsv(vazia);
    std::vector<Termo> no_csv = _ler_ordens_do_csv(fonte, coluna_termo);
    if (no_csv.empty()) {
        r.erro = fmt::format("CSV nao encontrado, vazio, ou sem a coluna '{}' com valores utilizaveis.", coluna_termo);
        return r;
    }

    r.separados = _descrever_arquivos_n(pasta_arquivos_n, _nome_principal(fonte.cabecalho()), &r.ignorados);
    r.arquivos_n_consultados = r.separados.size();

    std::vector<Termo> justificados;
    for (const Separado& s : r.separados)
        if (auto n = _extrair_ordem(s.termo)) justificados.push_back(std::move(*n));
    std::sort(justificados.begin(), justificados.end());
    justificados.erase(std::unique(justificados.begin(), justificados.end()), justificados.end());

    // Numbers whose record is known without being a row of its own: an error
    // row (its file exists) or a record the run did not get to.
    try {
        r.erros_extracao = _erros_de_extracao(fonte);
    } catch (const std::exception&) {
        // The sequence results stand on their own.
    }
    std::vector<Termo> conhecidos;
    for (const ErroExtracao& e : r.erros_extracao)
        if (auto n = _extrair_ordem(e.termo)) conhecidos.push_back(std::move(*n));
    for (const NaoProcessada& n : r.nao_processadas)
        if (auto t = _extrair_ordem(n.termo)) conhecidos.push_back(std::move(*t));
    std::sort(conhecidos.begin(), conhecidos.end());

    {
        std::vector<Termo> com_separados, todos, so_justificados;
        std::set_union(no_csv.begin(), no_csv.end(), justificados.begin(), justificados.end(),
                       std::back_inserter(com_separados));
        std::set_union(com_separados.begin(), com_separados.end(), conhecidos.begin(), conhecidos.end(),
                       std::back_inserter(todos));
        todos.erase(std::unique(todos.begin(), todos.end()), todos.end());
        std::set_difference(justificados.begin(), justificados.end(), no_csv.begin(), no_csv.end(),
                            std::back_inserter(so_justificados));
        r.faltando_justificado = como_texto(so_justificados);
        r.faltando_real = _detectar_lacunas(todos);
    }

    try {
        ConteudoCsv c = auditar_conteudo(fonte, coluna_termo, no_csv);
        r.tipo = std::move(c.tipo);
        r.campos_ausentes = std::move(c.campos_ausentes);
        r.datas_discrepantes = std::move(c.datas_discrepantes);
    } catch (const std::exception&) {
        // The sequence results stand on their own.
    }
    r.termos_no_csv = como_texto(std::move(no_csv));
    return r;
}

void ocultar_segredos(ResultadoAuditoria& r, const base::Segredos& segredos) {
    if (segredos.vazio()) return;
    const auto ocultar = [&](std::string& t) {
        if (segredos.contem(t)) t = segredos.ocultar(t);
    };
    for (auto* lista : {&r.termos_no_csv, &r.faltando_justificado})
        for (std::string& t : *lista)
            ocultar(t);
    for (Separado& s : r.separados)
        for (std::string* t :
             {&s.arquivo, &s.termo, &s.folha, &s.livro, &s.motivo, &s.faltando, &s.inicio, &s.procurar})
            ocultar(*t);
    ocultar(r.erro);
    for (std::string& t : r.ignorados)
        ocultar(t);
    for (CampoAusente& c : r.campos_ausentes) {
        ocultar(c.termo);
        ocultar(c.arquivo);
        for (std::string& campo : c.campos)
            ocultar(campo);
    }
    for (DataDiscrepante& d : r.datas_discrepantes)
        for (std::string* t : {&d.termo, &d.arquivo, &d.coluna, &d.data})
            ocultar(*t);
    ocultar(r.tipo);
}

}  // namespace certidoes::auditoria_termos
