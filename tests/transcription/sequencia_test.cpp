/*
 * Builds small batches of record files on disk, runs the sequence correction over them and
 * compares the records, the files, the run log and the certificate index with what the
 * neighbouring numbers imply. A helper writes a batch the way segmentation names it, and a second
 * one enters that batch in the index; tests that need the index must call them in that order,
 * since the index takes its text from the files. Correction changes the record vector in place, so
 * a record and its file have to be checked together. Each test works in its own temporary folder.
 */
#include "transcription/sequencia.h"

#include "apoio/apoio.h"
#include "base/indice_certidoes.h"
#include "base/sha256.h"
#include "base/texto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

using testing::HasSubstr;

// Writes one record file per number (collisions get _2, _3 as segmentation would).
std::vector<CertidaoGravada> lote(const fs::path& pasta, const std::vector<std::string>& numeros) {
    // The page counter gives each record one page named after its 1-based place in the batch, so
    // the third number comes from 3.jpg. Log expectations rely on that. The number also goes into
    // the body text, which lets a test tell a changed header from a changed transcription.
    std::vector<CertidaoGravada> r;
    std::set<std::string> usados;
    int pagina = 1;
    for (const auto& n : numeros) {
        CertidaoGravada c;
        c.matricula = n;
        c.arquivo_txt = _nome_txt(n, "", usados);
        c.paginas = {std::to_string(pagina++) + ".jpg [esquerda]"};
        teste::gravar(pasta / c.arquivo_txt, "<<<MATRICULA " + n + ">>>\n<<<FOLHA 3>>>\nNº " + n + " Aos dez dias");
        r.push_back(c);
    }
    return r;
}

TEST(Sequencia, TabelaDeCorrecoes) {
    struct Caso {
        std::vector<std::string> numeros;
        std::vector<std::string> depois;  // record numbers after the correction
        std::string trecho_log;
    };
    // The expected number can be worked out from the offset, number minus 0-based position. In the
    // first row the offsets are 3225, 3225, 3270, 3225, 3225, so position 2 should hold 3225 + 2 =
    // 3227. A gap such as 3226, 3228 gives two groups of equal offsets and no outlier, so nothing
    // is logged. In the tie row, the left offset 10 gives 13 for position 3, two digits away from
    // 99; the right offset 16 would give 19, one digit away, and would look like a correctable
    // misreading.
    const std::vector<Caso> casos = {
        {{"3225", "3226", "3272", "3228", "3229"},
         {"3225", "3226", "3227", "3228", "3229"},
         "CORREÇÃO PELA SEQUÊNCIA — matrícula lida 3272 → 3227 (certidao_3272.txt → certidao_3227.txt; páginas "
         "3.jpg [esquerda]). Confira a imagem."},
        {{"3225", "3226", "3287", "3228", "3229"}, {"3225", "3226", "3227", "3228", "3229"}, "lida 3287 → 3227"},
        {{"3225", "3226", "3290", "3228"},
         {"3225", "3226", "3290", "3228"},
         "⚠️ TERMO FORA DA SEQUÊNCIA — certidao_3290.txt: lido 3290, vizinhas indicam 3227. NÃO corrigido "
         "automaticamente — confira a imagem (3.jpg [esquerda])."},
        {{"3225", "3226", "3228", "3229"}, {"3225", "3226", "3228", "3229"}, ""},
        {{"3225", "3226", "3227", "3227", "3228"}, {"3225", "3226", "3227", "3227", "3228"}, ""},
        {{"3225", "3226", "3227", "3227", "3229"},
         {"3225", "3226", "3227", "3228", "3229"},
         "(certidao_3227_2.txt → certidao_3228.txt;"},
        {{"3225", "3226", "3227", "3228", "3239", "3230", "3231"},
         {"3225", "3226", "3227", "3228", "3229", "3230", "3231"},
         "lida 3239 → 3229"},
        {{"3225", "3226", "3237"}, {"3225", "3226", "3227"}, "lida 3237 → 3227"},
        {{"100", "101", "0182", "103", "104"}, {"100", "101", "102", "103", "104"}, "lida 0182 → 102"},  // 182
        {{"3225", "3237"}, {"3225", "3237"}, ""},                             // fewer than three
        {{"3", "4", "15"}, {"3", "4", "15"}, "lido 15, vizinhas indicam 5"},  // lengths differ
        {{"2", "3", "9", "5"}, {"2", "3", "4", "5"}, "lida 9 → 4"},
        {{"3", "4", "3225", "6"}, {"3", "4", "3225", "6"}, "vizinhas indicam 5"},
        {{"0", "1", "9", "3"}, {"0", "1", "2", "3"}, "lida 9 → 2"},
        {{"5", "1", "2", "3"}, {"5", "1", "2", "3"}, "lido 5, vizinhas indicam 0."},  // never 0 or less
        // Equally frequent offsets: the nearest neighbour (left first) decides.
        {{"10", "11", "12", "99", "20", "21", "22"}, {"10", "11", "12", "99", "20", "21", "22"}, "vizinhas indicam 13"},
        {{"10", "11", "19", "20", "21"}, {"10", "11", "19", "20", "21"}, ""},
        {{"3226", "3227", "3228", "3229", "3227"},
         {"3226", "3227", "3228", "3229", "3227"},
         "lido 3227, vizinhas indicam 3230"},  // two digits differ, not a swap
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.numeros));
        teste::PastaTemporaria p;
        auto r = lote(p.caminho(), c.numeros);
        corrigir_sequencia_matriculas(r, p.caminho(), shell::LogExecucao(p / "log.txt"));
        std::vector<std::string> depois;
        for (const auto& e : r)
            depois.push_back(e.matricula);
        EXPECT_EQ(depois, c.depois);
        // A batch with nothing to report may leave no log file at all, so absence is read as an
        // empty log.
        const std::string log = std::filesystem::exists(p / "log.txt") ? teste::ler(p / "log.txt") : "";
        // An empty expectation needs its own comparison, because HasSubstr with an empty string
        // matches any log.
        if (c.trecho_log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_THAT(log, HasSubstr(c.trecho_log));
        }
        // Whether or not a record was renumbered, its file name must still lead to a file on disk.
        for (const auto& e : r)
            EXPECT_TRUE(std::filesystem::exists(p / e.arquivo_txt)) << e.arquivo_txt;
    }
}

// The second 3227 sits at position 3, where the offset 3225 calls for 3228. The record keeps the
// number first read in matricula_lida, while a record left alone has no value there.
TEST(Sequencia, EntradaCorrigidaEArquivoReescrito) {
    teste::PastaTemporaria p;
    auto r = lote(p.caminho(), {"3225", "3226", "3227", "3227", "3229"});
    corrigir_sequencia_matriculas(r, p.caminho(), shell::LogExecucao(p / "log.txt"));
    EXPECT_EQ(r[3].matricula, "3228");
    EXPECT_EQ(r[3].matricula_lida, "3227");
    EXPECT_EQ(r[3].arquivo_txt, "certidao_3228.txt");
    EXPECT_EQ(r[3].paginas, std::vector<std::string>{"4.jpg [esquerda]"});
    EXPECT_FALSE(r[2].matricula_lida.has_value());
    EXPECT_FALSE(std::filesystem::exists(p / "certidao_3227_2.txt"));
    // Only the header changes; the text keeps the number as read.
    EXPECT_EQ(teste::ler(p / "certidao_3228.txt"), "<<<MATRICULA 3228>>>\n<<<FOLHA 3>>>\nNº 3227 Aos dez dias");
}

TEST(Sequencia, RegistrosSemNumeroBloqueiamNomeENaoTemPosicao) {
    teste::PastaTemporaria p;
    auto r = lote(p.caminho(), {"3225", "3226", "3287", "3228"});
    // This record has a partial reading but no number, and no file is written for it. The refusal
    // to rename 3287 therefore comes from the names held in the batch, not from a file found on
    // disk.
    CertidaoGravada problema;
    problema.parcial = "3227?";
    problema.arquivo_txt = "certidao_3227.txt";  // a name already in the batch
    r.insert(r.begin() + 1, problema);
    corrigir_sequencia_matriculas(r, p.caminho(), shell::LogExecucao(p / "log.txt"));
    EXPECT_EQ(r[3].matricula, "3287");
    EXPECT_THAT(
        teste::ler(p / "log.txt"),
        HasSubstr(
            "⚠️ TERMO FORA DA SEQUÊNCIA — certidao_3287.txt: lido 3287, esperado 3227; não renomeado (nome "
            "já usado no lote)."));
}

// Two failures of different reach: a missing file rejects one renaming and the pass goes on, while
// an unreadable file ends the whole pass with a log line and no exception to the caller. The
// missing file comes first in the batch, so its message is logged before the stop.
TEST(Sequencia, ArquivoAusenteEErroDeLeitura) {
    teste::PastaTemporaria p;
    auto r = lote(p.caminho(), {"3225", "3226", "3287", "3228", "41", "42", "49", "44"});
    std::filesystem::remove(p / "certidao_3287.txt");
    teste::gravar(p / "certidao_49.txt", "<<<MATRICULA 49>>>\n\xff");  // not UTF-8: stops the correction
    corrigir_sequencia_matriculas(r, p.caminho(), shell::LogExecucao(p / "log.txt"));
    const std::string log = teste::ler(p / "log.txt");
    EXPECT_THAT(log, HasSubstr("certidao_3287.txt: lido 3287, esperado 3227; não renomeado (arquivo não encontrado)."));
    EXPECT_THAT(log, HasSubstr("⚠️ Correção pela sequência não executada: "));
    EXPECT_EQ(r[6].matricula, "49");
}

// The index as segmentation leaves it: one entry per record file written.
void indexar(const fs::path& pasta_txt, const std::vector<CertidaoGravada>& r) {
    // The index is opened on the parent of the text folder. Call this before simulating a manual
    // edit: a record counts as edited when its text no longer matches what was registered here.
    base::IndiceCertidoes i(pasta_txt.parent_path());
    for (const auto& c : r)
        i.registrar(c.arquivo_txt, c.paginas, teste::ler(pasta_txt / c.arquivo_txt));
    i.salvar();
}

TEST(Sequencia, IndiceSegueACorrecaoEVersaoEditadaFica) {
    teste::PastaTemporaria p;
    const fs::path txt = p / "arquivos";
    std::filesystem::create_directory(txt);
    const std::vector<std::string> numeros = {"3225", "3226", "3272", "3228", "3229"};
    auto r = lote(txt, numeros);
    indexar(txt, r);
    corrigir_sequencia_matriculas(r, txt, shell::LogExecucao(p / "log.txt"));
    const std::string corrigido = teste::ler(txt / "certidao_3227.txt");
    {
        // A newly opened index shows what the correction saved, not an object left in memory.
        const base::IndiceCertidoes i(p.caminho());
        EXPECT_EQ(i.entrada("certidao_3272.txt"), nullptr);
        ASSERT_NE(i.entrada("certidao_3227.txt"), nullptr);
        EXPECT_EQ(*i.entrada("certidao_3227.txt"),
                  (base::EntradaIndice{{"3.jpg [esquerda]"}, base::sha256_hex(corrigido)}));
        EXPECT_EQ(i.nomes()[2], "certidao_3227.txt");  // in its place
    }

    // A person corrects the corrected record; the next run reads 3272 again.
    teste::gravar(txt / "certidao_3227.txt", corrigido + "\nAverbação lida na margem.");
    // Writes 3272 again but leaves the edited 3227 file alone, as 3227 is not among the numbers.
    // The correction now meets an edited file at its target name: the record must point to it, and
    // the freshly read 3272 file and its index entry must go.
    auto de_novo = lote(txt, numeros);
    {
        base::IndiceCertidoes i(p.caminho());
        i.registrar("certidao_3272.txt", {"3.jpg [esquerda]"}, teste::ler(txt / "certidao_3272.txt"));
        i.salvar();
    }
    corrigir_sequencia_matriculas(de_novo, txt, shell::LogExecucao(p / "log2.txt"));
    EXPECT_EQ(teste::ler(txt / "certidao_3227.txt"), corrigido + "\nAverbação lida na margem.");
    EXPECT_FALSE(std::filesystem::exists(txt / "certidao_3272.txt"));
    EXPECT_EQ(de_novo[2].arquivo_txt, "certidao_3227.txt");
    EXPECT_THAT(teste::ler(p / "log2.txt"),
                HasSubstr("(certidao_3272.txt → certidao_3227.txt; páginas 3.jpg [esquerda]). Confira a imagem. "
                          "certidao_3227.txt: mantida a versão editada (não foi regravado)."));
    EXPECT_EQ(base::IndiceCertidoes(p.caminho()).entrada("certidao_3272.txt"), nullptr);

    // A record a person edited is not renumbered.
    std::filesystem::remove_all(txt);
    std::filesystem::create_directory(txt);
    auto editado = lote(txt, numeros);
    indexar(txt, editado);
    // Here the edited file is the source of the renaming, not its target. The edit comes after
    // indexing, so the text differs from the registered one and the number 3272 stands, although
    // the neighbours indicate 3227.
    teste::gravar(txt / "certidao_3272.txt", "<<<MATRICULA 3272>>>\nconferido: o número é mesmo 3272");
    corrigir_sequencia_matriculas(editado, txt, shell::LogExecucao(p / "log3.txt"));
    EXPECT_EQ(teste::ler(txt / "certidao_3272.txt"), "<<<MATRICULA 3272>>>\nconferido: o número é mesmo 3272");
    EXPECT_FALSE(std::filesystem::exists(txt / "certidao_3227.txt"));
    EXPECT_THAT(
        teste::ler(p / "log3.txt"),
        HasSubstr("⚠️ TERMO FORA DA SEQUÊNCIA — certidao_3272.txt: lido 3272, esperado 3227; não renomeado "
                  "(versão editada mantida)."));
}

TEST(Sequencia, LeituraConfundivel) {
    // One differing digit (8 for 2) or two adjacent digits swapped (72 for 27) counts as
    // confusable. Equal numbers and unequal lengths do not. In 2372 both pairs are swapped, and in
    // 3722 the exchanged digits are not adjacent, so both are refused.
    EXPECT_TRUE(_leitura_confundivel("3287", "3227"));
    EXPECT_TRUE(_leitura_confundivel("3272", "3227"));
    EXPECT_FALSE(_leitura_confundivel("3290", "3227"));
    EXPECT_FALSE(_leitura_confundivel("3227", "3227"));
    EXPECT_FALSE(_leitura_confundivel("327", "3227"));
    EXPECT_FALSE(_leitura_confundivel("2372", "3227"));
    EXPECT_FALSE(_leitura_confundivel("3722", "3227"));
}

}  // namespace
}  // namespace certidoes::transcription
