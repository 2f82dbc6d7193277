#include "busca/sqlite.h"

#include <climits>

namespace certidoes::busca {

namespace {

int tamanho(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(INT_MAX)) throw ErroSqlite("valor grande demais", SQLITE_TOOBIG);
    return static_cast<int>(s.size());
}

}  // namespace

Banco::Banco(const std::filesystem::path& caminho, Modo modo, int espera_ms) {
    const int flags = modo == Modo::leitura ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(caminho.c_str(), &banco_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string mensagem = banco_ ? sqlite3_errmsg(banco_) : sqlite3_errstr(rc);
        sqlite3_close_v2(banco_);
        banco_ = nullptr;
        throw ErroSqlite(mensagem + ": '" + caminho.string() + "'", rc & 0xFF);
    }
    sqlite3_extended_result_codes(banco_, 0);
    sqlite3_busy_timeout(banco_, espera_ms);
}

Banco::~Banco() {
    sqlite3_close_v2(banco_);
}

void Banco::verificar(int rc) const {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throw ErroSqlite(sqlite3_errmsg(banco_), rc & 0xFF);
}

void Banco::executar(std::string_view sql) {
    char* erro = nullptr;
    const int rc = sqlite3_exec(banco_, std::string(sql).c_str(), nullptr, nullptr, &erro);
    if (rc != SQLITE_OK) {
        const std::string mensagem = erro ? erro : sqlite3_errstr(rc);
        sqlite3_free(erro);
        throw ErroSqlite(mensagem, rc & 0xFF);
    }
}

std::int64_t Banco::numero(std::string_view sql) {
    Comando c(*this, sql);
    return c.passo() ? c.numero(0) : 0;
}

std::int64_t Banco::ultimo_id() const {
    return sqlite3_last_insert_rowid(banco_);
}

Comando::Comando(Banco& banco, std::string_view sql) : banco_(banco) {
    banco_.verificar(sqlite3_prepare_v2(banco_.sqlite(), sql.data(), tamanho(sql), &comando_, nullptr));
}

Comando::~Comando() {
    sqlite3_finalize(comando_);
}

Comando& Comando::ligar(int i, std::string_view texto) {
    banco_.verificar(sqlite3_bind_text(comando_, i, texto.data(), tamanho(texto), SQLITE_TRANSIENT));
    return *this;
}

Comando& Comando::ligar(int i, std::int64_t numero) {
    banco_.verificar(sqlite3_bind_int64(comando_, i, numero));
    return *this;
}

Comando& Comando::ligar(int i, std::optional<std::int64_t> numero) {
    banco_.verificar(numero ? sqlite3_bind_int64(comando_, i, *numero) : sqlite3_bind_null(comando_, i));
    return *this;
}

Comando& Comando::ligar_texto_ou_nulo(int i, const std::optional<std::string>& texto) {
    if (texto) return ligar(i, std::string_view(*texto));
    banco_.verificar(sqlite3_bind_null(comando_, i));
    return *this;
}

Comando& Comando::ligar_blob(int i, std::string_view bytes) {
    banco_.verificar(sqlite3_bind_blob(comando_, i, bytes.data(), tamanho(bytes), SQLITE_TRANSIENT));
    return *this;
}

bool Comando::passo() {
    const int rc = sqlite3_step(comando_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement's own error code (sqlite3_step's is generic after a failure).
    const int codigo = sqlite3_reset(comando_);
    banco_.verificar(codigo == SQLITE_OK ? rc : codigo);
    return false;
}

void Comando::executar() {
    while (passo()) {
    }
    reiniciar();
}

void Comando::reiniciar() {
    sqlite3_reset(comando_);
}

std::string Comando::texto(int coluna) const {
    const auto* p = sqlite3_column_blob(comando_, coluna);
    const int n = sqlite3_column_bytes(comando_, coluna);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Comando::numero(int coluna) const {
    return sqlite3_column_int64(comando_, coluna);
}

bool Comando::nulo(int coluna) const {
    return sqlite3_column_type(comando_, coluna) == SQLITE_NULL;
}

Transacao::Transacao(Banco& banco) : banco_(banco) {
    banco_.executar("BEGIN IMMEDIATE");
}

Transacao::~Transacao() {
    if (!aberta_) return;
    try {
        banco_.executar("ROLLBACK");
    } catch (const ErroSqlite&) {
        // a failed statement may have rolled back already
    }
}

void Transacao::confirmar() {
    banco_.executar("COMMIT");
    aberta_ = false;
}

}  // namespace certidoes::busca
