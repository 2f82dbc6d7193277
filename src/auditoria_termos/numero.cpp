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

std::optional<Termo> _extrair_ordem(std::string_view texto) {
    const auto inicio = std::find_if(texto.begin(), texto.end(), digito);
    if (inicio == texto.end()) return std::nullopt;
    const auto fim = std::find_if_not(inicio, texto.end(), digito);
    auto n = Numero::de_digitos(
        texto.substr(static_cast<std::size_t>(inicio - texto.begin()), static_cast<std::size_t>(fim - inicio)));
    if (!n || n->zero()) return std::nullopt;
    return n;
}

std::optional<Termo> termo_do_arquivo(std::string_view nome) {
    static const base::Padrao rx(R"(certidao_([0-9]+)\.txt(?: \(\+[0-9]+ parte\(s\)\))?)", base::Padrao::ignorar_caixa);
    const std::string aparado = base::aparar(nome);
    const auto m = rx.inteiro(aparado);
    if (!m) return std::nullopt;
    return _extrair_ordem(m->grupo(1));
}

}  // namespace certidoes::auditoria_termos
