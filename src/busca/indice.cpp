#include "busca/indice.h"

#include "base/arquivos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace certidoes::busca {

namespace {

// One row per book folder, one per file of it that the index depends on (for
// telling an unchanged book without reading it), one per record; the records'
// name words in a full-text table over `palavras` (see texto_indexado).
constexpr std::string_view ESQUEMA = R"(
CREATE TABLE livros(
    id INTEGER PRIMARY KEY,
    pasta TEXT NOT NULL UNIQUE,
    tipo TEXT NOT NULL,
    impressao TEXT,
    disponivel INTEGER NOT NULL DEFAULT 1,
    aviso TEXT NOT NULL DEFAULT '');
CREATE TABLE arquivos(
    livro INTEGER NOT NULL,
    nome TEXT NOT NULL,
    tamanho INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY(livro, nome)) WITHOUT ROWID;
CREATE TABLE certidoes(
    id INTEGER PRIMARY KEY,
    livro INTEGER NOT NULL,
    arquivo TEXT NOT NULL,
    em_n INTEGER NOT NULL,
    numero_livro TEXT NOT NULL,
    livro_chave TEXT NOT NULL,
    folha TEXT NOT NULL,
    termo TEXT NOT NULL,
    termo_chave TEXT NOT NULL,
    termo_num INTEGER,
    nomes TEXT NOT NULL,
    datas TEXT NOT NULL,
    ano1 INTEGER,
    ano2 INTEGER,
    paginas TEXT NOT NULL,
    palavras TEXT NOT NULL);
CREATE INDEX certidoes_livro ON certidoes(livro);
CREATE INDEX certidoes_termo ON certidoes(termo_chave);
CREATE VIRTUAL TABLE palavras_fts USING fts5(palavras, content='certidoes', content_rowid='id', detail=none,
    tokenize='unicode61 remove_diacritics 2');
)";

// The full-text table follows every record added or removed.
constexpr std::string_view GATILHOS = R"(
CREATE TRIGGER certidoes_nova AFTER INSERT ON certidoes BEGIN
    INSERT INTO palavras_fts(rowid, palavras) VALUES (new.id, new.palavras);
END;
CREATE TRIGGER certidoes_removida AFTER DELETE ON certidoes BEGIN
    INSERT INTO palavras_fts(palavras_fts, rowid, palavras) VALUES ('delete', old.id, old.palavras);
END;
)";

constexpr base::Segundos PASSO_TRAVA{0.25};

}  // namespace

EstadoIndice verificar_indice(const fs::path& caminho) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(caminho, ec))) return EstadoIndice::ausente;
    try {
        Banco banco(caminho, Banco::Modo::leitura, ESPERA_BANCO_MS);
        // An empty file, or another program's database, is no index.
        if (banco.numero("PRAGMA application_id") != ID_APLICACAO_INDICE) return EstadoIndice::danificado;
        if (banco.numero("PRAGMA user_version") != FORMATO_INDICE) return EstadoIndice::antigo;
        // Under a read lock (no commit can change the file meanwhile), a file
        // shorter or longer than its pages was cut or written over.
        banco.executar("BEGIN");
        banco.numero("SELECT count(*) FROM livros");
        const auto paginas = banco.numero("PRAGMA page_count") * banco.numero("PRAGMA page_size");
        const auto tamanho = fs::file_size(caminho, ec);
        banco.executar("COMMIT");
        if (ec || static_cast<std::uintmax_t>(paginas) != tamanho) return EstadoIndice::danificado;
        return EstadoIndice::pronto;
    } catch (const ErroSqlite& e) {
        // Busy past the timeout says nothing about the file; anything else does.
        if (e.ocupado()) return EstadoIndice::pronto;
        return EstadoIndice::danificado;
    }
}

std::string aviso_de_refazer(EstadoIndice estado) {
    switch (estado) {
        case EstadoIndice::ausente:
            return "O índice do acervo ainda não existe: ele será montado a partir das pastas do acervo.";
        case EstadoIndice::danificado:
            return "O índice do acervo está danificado: ele será refeito a partir das pastas do acervo.";
        case EstadoIndice::antigo:
            return "O índice do acervo é de outra versão do programa: ele será refeito a partir das pastas do "
                   "acervo.";
        case EstadoIndice::pronto: break;
    }
    return "";
}

void criar_esquema(Banco& banco, bool em_massa) {
    banco.executar(ESQUEMA);
    if (!em_massa) banco.executar(GATILHOS);
    banco.executar(
        fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};", ID_APLICACAO_INDICE, FORMATO_INDICE));
}

void concluir_carga(Banco& banco) {
    banco.executar("INSERT INTO palavras_fts(palavras_fts) VALUES ('rebuild')");
    banco.executar("INSERT INTO palavras_fts(palavras_fts) VALUES ('optimize')");
    banco.executar(GATILHOS);
}

TravaIndice::TravaIndice(const fs::path& indice, base::Segundos espera,
                         const std::function<void(const std::string&)>& aviso) {
    fs::path caminho = indice;
    caminho += ".trava";
    fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error(base::mensagem_errno(errno, caminho));
    const auto passos = static_cast<long>(std::ceil(espera.count() / PASSO_TRAVA.count()));
    for (long i = 0;; ++i) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int erro = errno;
            ::close(fd_);
            throw std::runtime_error(base::mensagem_errno(erro, caminho));
        }
        if (i == 0 && aviso) aviso("Outro programa está atualizando o índice do acervo: aguardando ele terminar.");
        if (i >= passos) {
            ::close(fd_);
            throw ErroIndiceOcupado(fmt::format(
                "O índice do acervo continua ocupado por outro programa depois de {:.0f} s: tente de novo quando ele "
                "terminar.",
                espera.count()));
        }
        base::dormir(PASSO_TRAVA);
    }
}

TravaIndice::~TravaIndice() {
    ::close(fd_);  // releases the lock
}

void criar_pasta_do_indice(const fs::path& indice) {
    const fs::path pasta = indice.parent_path();
    if (pasta.empty()) return;
    std::error_code ec;
    if (fs::is_directory(pasta, ec)) return;
    criar_pasta_do_indice(pasta);
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(base::mensagem_errno(errno, pasta));
    if (!fs::is_directory(pasta, ec)) throw std::runtime_error(base::mensagem_errno(ENOTDIR, pasta));
}

}  // namespace certidoes::busca
