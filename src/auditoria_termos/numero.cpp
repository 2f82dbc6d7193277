#include "auditoria_termos/numero.h"

#include "auditoria_termos/comum.h"
#include "base/padroes.h"

#include <algorithm>
#include <ostream>

namespace certidoes::auditoria_termos {

namespace {

std::string sem_zeros_a_esquerda(std::string digitos) {
    const std::size_t primeiro = digitos.find_first_not_of('0');
    if (primeiro == std::string::npos) return "0";
    digitos.erase(0, primeiro);
    return digitos;
}

// The value of a plain decimal text (no leading zero) of at most
// MAX_DIGITOS_CURTO digits; none for any other text.
std::optional<std::uint64_t> valor_curto(std::string_view texto) {
    if (texto.empty() || texto.size() > Codificacao::MAX_DIGITOS_CURTO || (texto.size() > 1 && texto[0] == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : texto) {
        if (!digito(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

}  // namespace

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

Codificacao::Codigo Codificacao::codificar(const Numero& n) {
    if (const auto v = valor_curto(n.texto())) return *v;
    longos_.push_back(n);
    return LONGO + (longos_.size() - 1);
}

Codificacao::Codigo Codificacao::codificar_texto(std::string_view texto) {
    const auto inicio = std::find_if(texto.begin(), texto.end(), digito);
    const auto fim = std::find_if_not(inicio, texto.end(), digito);
    const auto significativo = std::find_if(inicio, fim, [](char c) { return c != '0'; });
    if (significativo == fim) return NENHUM;  // no digit, or only zeros
    const std::string_view digitos(&*significativo, static_cast<std::size_t>(fim - significativo));
    if (const auto v = valor_curto(digitos)) return *v;
    longos_.push_back(*Numero::de_digitos(digitos));
    return LONGO + (longos_.size() - 1);
}

Numero Codificacao::numero(Codigo c) const {
    return curto(c) ? Numero(c) : longos_.at(c - LONGO);
}

bool Codificacao::menor(Codigo a, Codigo b) const {
    if (a == NENHUM) return false;
    if (b == NENHUM) return true;
    if (curto(a) != curto(b)) return curto(a);  // a short number is below every long one
    return curto(a) ? a < b : longos_[a - LONGO] < longos_[b - LONGO];
}

void Codificacao::ordenar(std::vector<Codigo>& codigos) const {
    const auto por_numero = [this](Codigo a, Codigo b) { return menor(a, b); };
    if (!std::is_sorted(codigos.begin(), codigos.end(), por_numero))
        std::sort(codigos.begin(), codigos.end(), por_numero);
    codigos.erase(std::unique(codigos.begin(), codigos.end(), [this](Codigo a, Codigo b) { return igual(a, b); }),
                  codigos.end());
}

bool Codificacao::igual(Codigo a, Codigo b) const {
    if (a == b) return true;
    return a != NENHUM && b != NENHUM && !curto(a) && !curto(b) && longos_[a - LONGO] == longos_[b - LONGO];
}

ListaTermos::ListaTermos(std::initializer_list<std::string_view> textos) {
    for (const std::string_view t : textos)
        push_back(t);
}

ListaTermos::ListaTermos(Codigos codigos, const Codificacao& codificacao) : valores_(std::move(codigos)) {
    for (std::size_t i = 0; i < valores_.size(); ++i)
        if (!Codificacao::curto(valores_[i])) definir(i, codificacao.numero(valores_[i]).texto());
}

std::string ListaTermos::operator[](std::size_t i) const {
    const std::uint64_t v = valores_.at(i);
    return v == FORA ? outros_.at(i) : std::to_string(v);
}

void ListaTermos::push_back(std::string_view texto) {
    valores_.push_back(0);
    definir(valores_.size() - 1, texto);
}

void ListaTermos::definir(std::size_t i, std::string_view texto) {
    if (const auto v = valor_curto(texto)) {
        valores_.at(i) = *v;
        outros_.erase(i);
    } else {
        valores_.at(i) = FORA;
        outros_[i] = std::string(texto);
    }
}

std::vector<std::string> ListaTermos::textos() const {
    std::vector<std::string> r;
    r.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        r.push_back((*this)[i]);
    return r;
}

std::optional<Termo> _extrair_ordem(std::string_view texto) {
    Codificacao c;
    const Codificacao::Codigo n = c.codificar_texto(texto);
    if (n == Codificacao::NENHUM) return std::nullopt;
    return c.numero(n);
}

std::optional<Termo> termo_do_arquivo(std::string_view nome) {
    static const base::Padrao rx(R"(certidao_([0-9]+)\.txt(?: \(\+[0-9]+ parte\(s\)\))?)", base::Padrao::ignorar_caixa);
    const std::string aparado = base::aparar(nome);
    const auto m = rx.inteiro(aparado);
    if (!m) return std::nullopt;
    return _extrair_ordem(m->grupo(1));
}

}  // namespace certidoes::auditoria_termos
