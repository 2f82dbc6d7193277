#include "auditoria_termos/fonte_csv.h"

#include "auditoria_termos/validacao_utf8.h"
#include "base/arquivos.h"
#include "base/csv.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace certidoes::auditoria_termos {

namespace fs = std::filesystem;

struct OrigemCsv {
    fs::path arquivo;
    std::optional<std::string> texto;  // in memory instead of a file
};

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Large enough that reading costs a few calls per MiB, small enough to stay in the cache.
constexpr std::size_t BLOCO = std::size_t{256} * 1024;

// Bytes that end a bare cell.
constexpr std::array<bool, 256> FIM_DE_CELULA = [] {
    std::array<bool, 256> t{};
    t[';'] = t['\r'] = t['\n'] = true;
    return t;
}();

bool quebra(char c) {
    return c == '\r' || c == '\n';
}

// Reads from a file descriptor or a text in memory, from a given byte on.
class Fluxo {
  public:
    Fluxo(const OrigemCsv& origem, std::uint64_t inicio) : origem_(origem), posicao_(inicio) {
        if (origem.texto) return;
        // Without O_NONBLOCK, opening a named pipe waits for a writer that never comes.
        fd_ = ::open(origem.arquivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error(base::mensagem_errno(errno, origem.arquivo));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) falhar();
        if (!S_ISREG(st.st_mode))
            throw std::runtime_error(fmt::format("não é um arquivo comum: '{}'", origem.arquivo.string()));
        if (inicio > 0 && ::lseek(fd_, static_cast<off_t>(inicio), SEEK_SET) < 0) falhar();
    }
    ~Fluxo() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fluxo(const Fluxo&) = delete;
    Fluxo& operator=(const Fluxo&) = delete;

    // Up to `n` bytes into `destino`; 0 at the end.
    std::size_t ler(char* destino, std::size_t n) {
        if (origem_.texto) {
            const std::string& t = *origem_.texto;
            const std::size_t k = posicao_ >= t.size() ? 0 : std::min<std::size_t>(n, t.size() - posicao_);
            std::memcpy(destino, t.data() + posicao_, k);
            posicao_ += k;
            return k;
        }
        ssize_t k = 0;
        do {
            k = ::read(fd_, destino, n);
        } while (k < 0 && errno == EINTR);
        if (k < 0) falhar();
        return static_cast<std::size_t>(k);
    }

  private:
    [[noreturn]] void falhar() const { throw std::runtime_error(base::mensagem_errno(errno, origem_.arquivo)); }

    const OrigemCsv& origem_;
    int fd_ = -1;
    std::uint64_t posicao_ = 0;
};

// The line of the file that holds byte `deslocamento`: 1 + the line breaks
// before it (LF, CR LF or a lone CR), as an editor counts them.
std::size_t linha_do_byte(const OrigemCsv& origem, std::uint64_t deslocamento) {
    Fluxo fluxo(origem, 0);
    std::size_t linha = 1;
    bool cr = false;
    std::array<char, 1 << 16> bloco{};
    for (std::uint64_t lidos = 0; lidos < deslocamento;) {
        const std::size_t n = fluxo.ler(bloco.data(), std::min<std::uint64_t>(bloco.size(), deslocamento - lidos));
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (bloco[i] == '\r' || (bloco[i] == '\n' && !cr)) ++linha;
            cr = bloco[i] == '\r';
        }
        lidos += n;
    }
    return linha;
}

std::string com_caminho(std::string mensagem, const fs::path& arquivo) {
    return arquivo.empty() ? mensagem : fmt::format("{}: '{}'", mensagem, arquivo.string());
}

}  // namespace

// The records of a CSV from a byte on, one at a time, each as views over one buffer.
class FonteCsv::Leitor {
  public:
    // From byte `inicio` (0: the start, where a BOM is dropped); `inicio` is where a record starts.
    Leitor(std::shared_ptr<const OrigemCsv> origem, std::uint64_t inicio)
        : origem_(std::move(origem)), fluxo_(*origem_, inicio), base_(inicio), bom_(inicio == 0) {}

    // The next record's cells into `celulas` (views valid until the next call)
    // and the byte where its search began; false at the end.
    bool proximo(std::vector<std::string_view>& celulas, std::uint64_t& posicao) {
        for (;;) {
            while (bom_ && (fim_ < BOM.size() && !eof_))
                encher();
            if (bom_) {
                if (std::string_view(buf_.get(), fim_).starts_with(BOM)) ini_ = BOM.size();
                bom_ = false;
            }
            posicao = base_ + ini_;
            const Passo passo = analisar();
            if (passo == Passo::pronto) {
                montar(celulas);
                return true;
            }
            if (passo == Passo::fim) return false;
            // The record goes on past what is known to be UTF-8.
            if (erro_utf8_) falhar_utf8();
            encher();
        }
    }

  private:
    enum class Passo { pronto, fim, mais };
    struct Pedaco {
        std::size_t inicio, tamanho;
        bool escapado;  // in escapados_, not in the buffer
    };

    // Reads more bytes, keeping the unread ones (moved to the front, the buffer
    // doubled when one record fills it), and checks them as UTF-8.
    void encher() {
        if (ini_ > 0) {
            std::memmove(buf_.get(), buf_.get() + ini_, fim_ - ini_);
            base_ += ini_;
            fim_ -= ini_;
            validado_ -= ini_;
            ini_ = 0;
        }
        if (fim_ == capacidade_) {
            const std::size_t nova = std::max(BLOCO, capacidade_ * 2);
            auto maior = std::make_unique<char[]>(nova);
            if (fim_ > 0) std::memcpy(maior.get(), buf_.get(), fim_);
            buf_ = std::move(maior);
            capacidade_ = nova;
        }
        const std::size_t n = fluxo_.ler(buf_.get() + fim_, capacidade_ - fim_);
        fim_ += n;
        eof_ = n == 0;
        if (erro_utf8_) return;
        const ValidacaoUtf8 v = validar_utf8(std::string_view(buf_.get() + validado_, fim_ - validado_), eof_);
        if (v.erro) {
            // The lines before the bad one are still read, as a line-by-line reader would.
            const std::size_t e = validado_ + v.validos;
            std::size_t inicio_linha = e;
            while (inicio_linha > ini_ && !quebra(buf_[inicio_linha - 1]))
                --inicio_linha;
            erro_utf8_ = base_ + e;
            limite_utf8_ = base_ + inicio_linha;
        }
        validado_ += v.validos;
    }

    // One record from ini_: its cells as pieces, ini_ past it.
    Passo analisar() {
        const char* b = buf_.get();
        const std::size_t lim = erro_utf8_ ? static_cast<std::size_t>(limite_utf8_ - base_) : validado_;
        const bool completo = eof_ && !erro_utf8_ && validado_ == fim_;
        std::size_t i = ini_;
        while (i < lim && quebra(b[i]))  // empty lines make no record
            ++i;
        ini_ = i;
        if (i == lim) return completo ? Passo::fim : Passo::mais;
        pedacos_.clear();
        escapados_.clear();
        for (;;) {
            if (i == lim) {  // after a ';' at the very end
                if (!completo) return Passo::mais;
                pedacos_.push_back({i, 0, false});
                break;
            }
            if (b[i] == '"') {
                const auto passo = celula_entre_aspas(i, lim, completo);
                if (passo == Passo::mais) return passo;
            } else {
                const std::size_t inicio = i;
                while (i < lim && !FIM_DE_CELULA[static_cast<unsigned char>(b[i])])
                    ++i;
                if (i == lim && !completo) return Passo::mais;
                pedacos_.push_back({inicio, i - inicio, false});
            }
            if (i < lim && b[i] == ';') {
                ++i;
                continue;
            }
            if (i < lim) ++i;  // the line break that ends the record
            break;
        }
        ini_ = i;
        return Passo::pronto;
    }

    // The quoted cell opening at `i`; `i` past its closing quote.
    Passo celula_entre_aspas(std::size_t& i, std::size_t lim, bool completo) {
        const char* b = buf_.get();
        const std::size_t abertura = i;
        std::size_t trecho = i + 1;  // the bytes since the last doubled quote
        bool escapado = false;
        const std::size_t inicio_escapado = escapados_.size();
        for (std::size_t j = trecho;;) {
            const void* aspas = std::memchr(b + j, '"', lim - j);
            if (!aspas) {
                if (completo) falhar_aspas_abertas(abertura);
                return Passo::mais;
            }
            const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(aspas) - b);
            if (q + 1 == lim && !completo) return Passo::mais;  // a doubled quote may follow
            if (q + 1 < lim && b[q + 1] == '"') {
                escapados_.append(b + trecho, q + 1 - trecho);
                escapado = true;
                j = trecho = q + 2;
                continue;
            }
            if (q + 1 < lim && !FIM_DE_CELULA[static_cast<unsigned char>(b[q + 1])])
                falhar_texto_apos_aspas(q + 1, abertura);
            if (escapado) {
                escapados_.append(b + trecho, q - trecho);
                pedacos_.push_back({inicio_escapado, escapados_.size() - inicio_escapado, true});
            } else {
                pedacos_.push_back({trecho, q - trecho, false});
            }
            i = q + 1;
            return Passo::pronto;
        }
    }

    void montar(std::vector<std::string_view>& celulas) const {
        celulas.clear();
        for (const Pedaco& p : pedacos_)
            celulas.emplace_back((p.escapado ? escapados_.data() : buf_.get()) + p.inicio, p.tamanho);
    }

    [[noreturn]] void falhar_utf8() const {
        throw base::ErroDecodificacao(fmt::format("conteúdo que não é UTF-8 válido (linha {} do arquivo): '{}'",
                                                  linha_do_byte(*origem_, *erro_utf8_), origem_->arquivo.string()));
    }
    [[noreturn]] void falhar_aspas_abertas(std::size_t abertura) const {
        throw base::ErroCsvMalformado(
            com_caminho(fmt::format("CSV malformado: as aspas abertas na linha {} não se fecham até o fim",
                                    linha_do_byte(*origem_, base_ + abertura)),
                        origem_->arquivo));
    }
    [[noreturn]] void falhar_texto_apos_aspas(std::size_t texto, std::size_t abertura) {
        const std::uint64_t byte_texto = base_ + texto, byte_abertura = base_ + abertura;
        exigir_utf8_ate_o_fim_da_linha(byte_texto);
        throw base::ErroCsvMalformado(com_caminho(
            fmt::format("CSV malformado: texto logo depois das aspas que fecham na linha {} (abertas na linha {})",
                        linha_do_byte(*origem_, byte_texto), linha_do_byte(*origem_, byte_abertura)),
            origem_->arquivo));
    }

    // A line-by-line reader checks a whole line as UTF-8 before it reads the
    // line's cells: bad UTF-8 later on the line of a quoting failure wins.
    void exigir_utf8_ate_o_fim_da_linha(std::uint64_t byte) {
        for (;;) {
            const char* de = buf_.get() + (byte - base_);
            const char* ate = buf_.get() + (erro_utf8_ ? static_cast<std::size_t>(*erro_utf8_ - base_) : validado_);
            if (std::find_if(de, ate, quebra) != ate) return;
            if (erro_utf8_) falhar_utf8();
            if (eof_) return;
            byte = base_ + static_cast<std::size_t>(ate - buf_.get());
            encher();
        }
    }

    std::shared_ptr<const OrigemCsv> origem_;
    Fluxo fluxo_;
    std::unique_ptr<char[]> buf_;
    std::size_t capacidade_ = 0;
    std::size_t ini_ = 0, fim_ = 0;  // bytes of the buffer not yet taken
    std::size_t validado_ = 0;       // buf_[0, validado_) is known to be UTF-8
    std::uint64_t base_ = 0;         // the byte of the file at buf_[0]
    bool eof_ = false;
    bool bom_ = false;                        // whether a BOM may still be ahead
    std::optional<std::uint64_t> erro_utf8_;  // the first byte that is not UTF-8
    std::uint64_t limite_utf8_ = 0;           // the start of its line
    std::vector<Pedaco> pedacos_;
    std::string escapados_;  // quoted cells with doubled quotes, undoubled
};

FonteCsv::FonteCsv() : origem_(std::make_shared<OrigemCsv>(OrigemCsv{{}, std::string()})) {}

FonteCsv::FonteCsv(fs::path arquivo) : origem_(std::make_shared<OrigemCsv>(OrigemCsv{std::move(arquivo), {}})) {
    ler_cabecalho();
}

FonteCsv FonteCsv::de_texto(std::string texto) {
    FonteCsv f;
    f.origem_ = std::make_shared<OrigemCsv>(OrigemCsv{{}, std::move(texto)});
    f.ler_cabecalho();
    return f;
}

void FonteCsv::ler_cabecalho() {
    leitor_ = std::make_unique<Leitor>(origem_, 0);
    std::vector<std::string_view> celulas;
    std::uint64_t posicao = 0;
    if (leitor_->proximo(celulas, posicao)) cabecalho_.assign(celulas.begin(), celulas.end());
}

FonteCsv::~FonteCsv() = default;
FonteCsv::FonteCsv(FonteCsv&&) noexcept = default;
FonteCsv& FonteCsv::operator=(FonteCsv&&) noexcept = default;

Coluna FonteCsv::coluna(std::string_view nome) const {
    const auto it = std::find(cabecalho_.begin(), cabecalho_.end(), nome);
    if (it == cabecalho_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - cabecalho_.begin());
}

void FonteCsv::percorrer(const std::function<void(const Linha&)>& visitar) {
    std::vector<std::string_view> celulas;
    std::uint64_t posicao = 0;
    std::unique_ptr<Leitor> leitor = std::move(leitor_);
    if (!leitor) {  // a later visit reads the file anew
        leitor = std::make_unique<Leitor>(origem_, 0);
        leitor->proximo(celulas, posicao);
    }
    marcas_.clear();
    for (std::size_t i = 0; leitor->proximo(celulas, posicao); ++i) {
        if (i % MARCA_LINHAS == 0) marcas_.push_back(posicao);
        visitar(Linha{celulas});
    }
}

void FonteCsv::revisitar(const std::vector<std::size_t>& linhas,
                         const std::function<void(std::size_t, const Linha&)>& visitar) {
    std::unique_ptr<Leitor> leitor;
    std::size_t proxima = 0;  // the row the reader gives next
    std::vector<std::string_view> celulas;
    std::uint64_t posicao = 0;
    for (const std::size_t alvo : linhas) {
        const std::size_t marca = alvo / MARCA_LINHAS;
        if (marca >= marcas_.size()) return;
        if (!leitor || alvo < proxima || marca * MARCA_LINHAS > proxima) {
            leitor = std::make_unique<Leitor>(origem_, marcas_[marca]);
            proxima = marca * MARCA_LINHAS;
        }
        for (; proxima <= alvo; ++proxima)
            if (!leitor->proximo(celulas, posicao)) return;
        visitar(alvo, Linha{celulas});
    }
}

}  // namespace certidoes::auditoria_termos
