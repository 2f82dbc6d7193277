// The audit's one-pass CSV reader: for any bytes, the rows or the failure that
// the shared reader (base::LeitorCsv) gives for the same file.

#include "auditoria_termos/fonte_csv.h"

#include "apoio/apoio.h"
#include "base/arquivos.h"
#include "base/csv.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace certidoes::auditoria_termos {
namespace {

namespace fs = std::filesystem;

struct Leitura {
    std::vector<std::string> cabecalho;
    std::vector<base::LinhaCsv> linhas;
    std::string falha;  // kind and message; the rows then do not count
    bool operator==(const Leitura&) const = default;
};

void PrintTo(const Leitura& l, std::ostream* os) {
    *os << (l.falha.empty() ? testing::PrintToString(l.cabecalho) + " + " + std::to_string(l.linhas.size()) + " linhas"
                            : l.falha);
}

std::string falha(const std::exception& e) {
    if (dynamic_cast<const base::ErroDecodificacao*>(&e)) return std::string("decodificação: ") + e.what();
    if (dynamic_cast<const base::ErroCsvMalformado*>(&e)) return std::string("malformado: ") + e.what();
    return std::string("leitura: ") + e.what();
}

Leitura pelo_leitor_comum(const fs::path& csv) {
    Leitura r;
    try {
        base::LeitorCsv leitor(csv);
        r.cabecalho = leitor.cabecalho();
        for (base::LinhaCsv linha; leitor.proxima(linha);)
            r.linhas.push_back(linha);
    } catch (const std::exception& e) {
        return {{}, {}, falha(e)};
    }
    return r;
}

Leitura pela_fonte(FonteCsv& fonte) {
    Leitura r;
    try {
        r.cabecalho = fonte.cabecalho();
        fonte.percorrer([&](const Linha& linha) {
            base::LinhaCsv m;
            for (std::size_t k = 0; k < linha.celulas.size() && k < r.cabecalho.size(); ++k)
                m.emplace(r.cabecalho[k], linha.celulas[k]);
            r.linhas.push_back(std::move(m));
        });
    } catch (const std::exception& e) {
        return {{}, {}, falha(e)};
    }
    return r;
}

Leitura pela_fonte(const fs::path& csv) {
    try {
        FonteCsv fonte(csv);
        return pela_fonte(fonte);
    } catch (const std::exception& e) {
        return {{}, {}, falha(e)};
    }
}

class FonteCsvTeste : public testing::Test {
  protected:
    // Both readers on the same bytes.
    void comparar(const std::string& bytes) const {
        teste::gravar(csv(), bytes);
        const Leitura esperado = pelo_leitor_comum(csv());
        ASSERT_EQ(pela_fonte(csv()), esperado);
        if (esperado.falha.empty()) {  // a text in memory reads the same (its failures name no file)
            FonteCsv texto = FonteCsv::de_texto(bytes);
            ASSERT_EQ(pela_fonte(texto), esperado);
        }
    }
    fs::path csv() const { return pasta_ / "certidoes.csv"; }

    teste::PastaTemporaria pasta_;
};

TEST_F(FonteCsvTeste, MesmasLinhasEFalhasQueOLeitorComum) {
    const std::string casos[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB",
        "\xEF\xBB\xBF"
        "A;B\r\n1;2\r\n",
        "A;B;C\r\n1\r\n1;2;3;4\r\n;\r\n",              // short, long and empty cells
        "A;B\n\n1;2\r\r3;4\r\n\r\n5;6",                // every line break, empty lines, no break at the end
        "A;B\r\n\"x;y\";\"a \"\"b\"\" c\"\r\n",        // quoted ";" and doubled quotes
        "A;B\r\n\"linha\r\nquebrada\";2\r\n\"\"\r\n",  // a line break inside quotes; a quoted empty cell
        "A;B\r\nab\"c;\"d\"\r\n",                      // a quote inside a bare cell is a letter
        "A;B\r\n1;\"fecha no fim\"",
        "A;A;B\r\n1;2;3\r\n",  // a repeated name: the first cell
        "A;B\r\n1;\"nunca fecha\r\n2;3\r\n",
        "A;B\r\n1;\"x\"y\r\n",
        "A;B\r\n1;\"x\r\n\"y;2\r\n",
        "A;B\r\n1;\"x\"y\xff\r\n",         // bad UTF-8 later on the line wins
        "A;B\r\n\"x\"y;1\r\nb\xff;2\r\n",  // broken quoting on an earlier line wins
        "A;B\r\n\"x;1\r\nb\xff;2\r\n",     // an open quote only fails at the end
        "A;B\r\n1;2\r\n3;4\xe2\x82",
        "A\xc3;B\r\n",
    };
    for (const std::string& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c));
        comparar(c);
    }
}

TEST_F(FonteCsvTeste, TextosAoAcasoLidosComoPeloLeitorComum) {
    const char* pedacos[] = {"a", "José", ";", ";", "\"", "\"\"", "\r", "\n", "\r\n", "\r\n", " "};
    const char* ruins[] = {"\xff", "\xe2\x82", "\xed\xa0\x80"};
    std::mt19937 sorte(11);
    for (int i = 0; i < 1500; ++i) {
        std::string t;
        for (std::size_t n = sorte() % 30; n > 0; --n)
            t += sorte() % 40 == 0 ? ruins[sorte() % std::size(ruins)] : pedacos[sorte() % std::size(pedacos)];
        SCOPED_TRACE(testing::PrintToString(t));
        comparar(t);
    }
}

// Records over many blocks of the reader, a defect now and then in some of them.
TEST_F(FonteCsvTeste, ArquivosGrandesComDefeitosAoAcaso) {
    std::mt19937 sorte(5);
    const std::string defeitos[] = {"\xff", "\"x\"y", "\"", "\xe2\x82\r\n", "\r\n\r\n"};
    for (int rodada = 0; rodada < 12; ++rodada) {
        std::string t = "Arquivo;Termo;Nome\r\n";
        while (t.size() < 700'000) {
            const std::size_t n = t.size() / 20;
            t += fmt::format("certidao_{}.txt;{};", n, n);
            if (rodada > 0 && sorte() % (4000 * rodada) == 0) t += defeitos[sorte() % std::size(defeitos)];
            t += sorte() % 40 == 0 ? fmt::format("\"José \"\"{}\"\"\r\nda Silva;\"", n) : fmt::format("José {}", n);
            t += "\r\n";
        }
        SCOPED_TRACE(rodada);
        comparar(t);
    }
}

TEST_F(FonteCsvTeste, LinhaQueAtravessaOBloco) {
    // Broken quoting before a block boundary, bad UTF-8 after it, on the same line.
    std::string t = "A;B\r\n";
    while (t.size() < 256 * 1024 - 100)
        t += "certidao_1.txt;1\r\n";
    for (const std::size_t antes : {10u, 90u, 99u, 110u}) {
        std::string u = t + std::string(antes, 'x') + "\"x\"y" + std::string(200, 'z') + "\xff\r\nc;d\r\n";
        u.insert(t.size(), "\"");
        SCOPED_TRACE(antes);
        comparar(u);
        comparar(t + std::string(antes, 'x') + ";\"x\"y" + std::string(200, 'z') + "\r\nc\xff;d\r\n");
    }
}

TEST_F(FonteCsvTeste, ColunasPeloPrimeiroNome) {
    FonteCsv f = FonteCsv::de_texto("A;B;A;\r\n1;2;3\r\n");
    EXPECT_EQ(f.coluna("A"), 0u);
    EXPECT_EQ(f.coluna("B"), 1u);
    EXPECT_EQ(f.coluna(""), 3u);
    EXPECT_EQ(f.coluna("C"), std::nullopt);
    f.percorrer([&](const Linha& l) {
        EXPECT_EQ(*l.celula(f.coluna("A")), "1");
        EXPECT_EQ(l.celula(f.coluna("")), nullptr);  // the row is shorter
        EXPECT_EQ(l.celula(std::nullopt), nullptr);
    });
    EXPECT_TRUE(FonteCsv().cabecalho().empty());
}

TEST_F(FonteCsvTeste, RevisitaSoAsLinhasPedidas) {
    std::string t = "A;B\r\n";
    for (int i = 0; i < 3000; ++i)
        t += i % 7 == 0 ? fmt::format("\"{}\r\n\";x\r\n\r\n", i) : fmt::format("{};x\r\n", i);
    teste::gravar(csv(), t);
    for (const bool arquivo : {true, false}) {
        SCOPED_TRACE(arquivo);
        FonteCsv f = arquivo ? FonteCsv(csv()) : FonteCsv::de_texto(t);
        std::size_t linhas = 0;
        f.percorrer([&](const Linha&) { ++linhas; });
        EXPECT_EQ(linhas, 3000u);
        std::vector<std::pair<std::size_t, std::string>> vistas;
        f.revisitar({0, 5, 1023, 1024, 1025, 2047, 2999, 3000, 4000},
                    [&](std::size_t i, const Linha& l) { vistas.emplace_back(i, std::string(l.celulas[0])); });
        EXPECT_THAT(vistas, testing::ElementsAre(std::pair<std::size_t, std::string>{0, "0\r\n"},
                                                 std::pair<std::size_t, std::string>{5, "5"},
                                                 std::pair<std::size_t, std::string>{1023, "1023"},
                                                 std::pair<std::size_t, std::string>{1024, "1024"},
                                                 std::pair<std::size_t, std::string>{1025, "1025"},
                                                 std::pair<std::size_t, std::string>{2047, "2047"},
                                                 std::pair<std::size_t, std::string>{2999, "2999"}));
    }
}

}  // namespace
}  // namespace certidoes::auditoria_termos
