#pragma once

// A small RAII layer over SQLite's C API for the archive index: one
// connection, prepared statements with bound values (never text pasted into
// SQL), and errors as exceptions that keep SQLite's code.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace certidoes::busca {

// A failed SQLite call: what() is SQLite's message, codigo() its primary code.
class ErroSqlite : public std::runtime_error {
  public:
    ErroSqlite(const std::string& mensagem, int codigo) : std::runtime_error(mensagem), codigo_(codigo) {}
    int codigo() const { return codigo_; }
    // The file is not a database or is damaged.
    bool danificado() const { return codigo_ == SQLITE_CORRUPT || codigo_ == SQLITE_NOTADB; }
    // Another connection holds the lock past the busy timeout.
    bool ocupado() const { return codigo_ == SQLITE_BUSY || codigo_ == SQLITE_LOCKED; }

  private:
    int codigo_;
};

class Banco;

// One prepared statement. Values are bound from 1; columns are read from 0.
class Comando {
  public:
    Comando(Banco& banco, std::string_view sql);
    ~Comando();
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    Comando& ligar(int i, std::string_view texto);
    Comando& ligar(int i, std::int64_t numero);
    Comando& ligar(int i, std::optional<std::int64_t> numero);  // none binds NULL
    Comando& ligar_texto_ou_nulo(int i, const std::optional<std::string>& texto);
    Comando& ligar_blob(int i, std::string_view bytes);
    // The next row; false when done. Fails with ErroSqlite.
    bool passo();
    // Runs a statement that returns no rows to its end, then resets it.
    void executar();
    // Back to the first row, bindings kept.
    void reiniciar();

    std::string texto(int coluna) const;
    std::int64_t numero(int coluna) const;
    bool nulo(int coluna) const;

  private:
    Banco& banco_;
    sqlite3_stmt* comando_ = nullptr;
};

class Banco {
  public:
    enum class Modo { leitura, escrita };
    // Opens (escrita: creating) the database file, with a busy timeout in
    // milliseconds. Fails with ErroSqlite.
    Banco(const std::filesystem::path& caminho, Modo modo, int espera_ms);
    ~Banco();
    Banco(const Banco&) = delete;
    Banco& operator=(const Banco&) = delete;

    // Runs one or more statements without results. Fails with ErroSqlite.
    void executar(std::string_view sql);
    // The first column of the first row of a query, as a number (0 when none).
    std::int64_t numero(std::string_view sql);
    std::int64_t ultimo_id() const;

    sqlite3* sqlite() const { return banco_; }
    // Throws ErroSqlite for code `rc` when it is an error.
    void verificar(int rc) const;

  private:
    sqlite3* banco_ = nullptr;
};

// A transaction: BEGIN IMMEDIATE (waiting for the write lock up to the busy
// timeout), rolled back unless confirmed.
class Transacao {
  public:
    explicit Transacao(Banco& banco);
    ~Transacao();
    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;
    void confirmar();

  private:
    Banco& banco_;
    bool aberta_ = true;
};

}  // namespace certidoes::busca
