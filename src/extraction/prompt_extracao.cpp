#include "extraction/prompt_extracao.h"

#include "base/texto.h"

#include <algorithm>
#include <array>

namespace certidoes::extraction {

namespace {

// An extra reading bullet, sent only when one of its fields is asked.
struct BulletExtra {
    std::vector<std::string_view> campos;
    std::string_view texto;  // may hold indented sub-lines
};

// The places where the prompt differs between book types.
struct Variante {
    std::string_view certidao;  // "certidão de casamento"
    std::string_view grafias;   // old spellings of the first bullet
    std::vector<BulletExtra> extras;
    bool bullet_anulado;             // annulled-record bullet closes the list
    std::string_view exemplo_vazio;  // empty field line of the answer format
};

constexpr std::string_view BULLET_ANULADO =
    "• REGISTRO ANULADO: se o registro foi cancelado, anulado, declarado nulo, inutilizado, ou está em branco ou "
    "riscado, responda exatamente \"SEM EFEITO\" em TODOS os campos de conteúdo, mas preencha LIVRO, FOLHAS e TERMO "
    "normalmente quando legíveis.";

// The variant of each book type, one function per type: a book's texts read together.
const Variante& variante_casamento() {
    static const Variante casamento{
        "certidão de casamento",
        "\"contractantes\", \"contrahentes\", \"naturaes\"",
        {
            {{"LIVRO", "FOLHA", "TERMO"},
             "• LIVRO, FOLHA e TERMO são os números de identificação do registro no livro do cartório. Aparecem como "
             "\"Livro nº 31\", \"fls. 03\", \"folha 189\", \"termo nº 3.230\", \"nº do termo\", às vezes na margem ou "
             "no cabeçalho. Devolva apenas o número ou valor, por exemplo: LIVRO|||31  FOLHA|||03  TERMO|||3230"},
            {{"NOME_NOIVO_SOLTEIRO", "NOME_NOIVA_SOLTEIRA"},
             "• NOME_NOIVO_SOLTEIRO e NOME_NOIVA_SOLTEIRA: o nome de solteiro é o nome COMPLETO com que a pessoa entra "
             "no casamento, antes de qualquer mudança de nome."},
            {{"NOVO_NOME_NOIVO", "NOVO_NOME_NOIVA"},
             "• NOVO_NOME_NOIVO e NOVO_NOME_NOIVA: o novo nome é o nome que a pessoa passou a usar ou a assinar depois "
             "do casamento. Procure expressões como \"passou a assinar-se\", \"passou a chamar-se\", \"adotou o "
             "nome\". Se o nome não mudou, deixe VAZIO."},
            {{"SEXO_NOIVO", "SEXO_NOIVA"},
             "• SEXO_NOIVO e SEXO_NOIVA: devolva apenas \"M\" ou \"F\". Nas certidões de casamento tradicionais, "
             "noivo = M e noiva = F; siga o que o texto indicar (ex.: \"o contraente\"/\"a contraente\")."},
        },
        false,
        "NOVO_NOME_NOIVO|||",
    };
    return casamento;
}

const Variante& variante_nascimento() {
    static const Variante nascimento{
        "certidão de NASCIMENTO",
        "\"nascêo\", \"naturaes\", \"mez\"",
        {
            {{"LIVRO", "FOLHAS", "TERMO"},
             "• LIVRO, FOLHAS e TERMO identificam o registro no livro do cartório. Aparecem como \"Livro A-00001\", "
             "\"livro nº 1-A\", \"fls. 58\", \"folha 90 verso\", \"termo nº 317\", às vezes na margem ou no "
             "cabeçalho:\n"
             "  – LIVRO: transcreva como está escrito, com letras e hífen (ex.: LIVRO|||A-00001);\n"
             "  – FOLHAS: apenas o número; no verso da folha, acrescente a letra V sem espaço (ex.: FOLHAS|||58 ou "
             "FOLHAS|||90V);\n"
             "  – TERMO: apenas o número (ex.: TERMO|||317)."},
            {{"NOME"},
             "• NOME: o nome COMPLETO do REGISTRADO (o recém-nascido), nunca o dos pais, avós, declarante ou "
             "testemunhas."},
            {{"SEXO"},
             "• SEXO: o sexo do registrado, por extenso, exatamente \"MASCULINO\" ou \"FEMININO\". O texto "
             "normalmente diz \"do sexo masculino\" / \"do sexo feminino\"; se não disser, use a concordância "
             "gramatical (\"nascido\"/\"nascida\", \"o registrado\"/\"a registrada\")."},
            {{"FILIACAO_1", "FILIACAO_2"},
             "• FILIAÇÃO 1 é o nome COMPLETO do PAI e FILIAÇÃO 2 o nome COMPLETO da MÃE.\n"
             "  Nunca os troque, mesmo que a mãe seja citada primeiro. Se o registro não declarar o pai (só a mãe), "
             "deixe FILIACAO_1 VAZIO: nunca escreva \"ignorado\", \"desconhecido\" nem invente um nome. O mesmo vale "
             "para a mãe."},
            {{"DATA_NASCIMENTO", "DATA_REGISTRO"},
             "• DATA_NASCIMENTO é a data em que a criança nasceu; DATA_REGISTRO é a data em que o registro foi lavrado "
             "no cartório. São datas diferentes (o registro costuma vir dias, semanas ou meses depois do "
             "nascimento): não as confunda."},
        },
        true,
        "FILIACAO_1|||",
    };
    return nascimento;
}

const Variante& variante_obito() {
    static const Variante obito{
        "certidão de ÓBITO",
        "\"falleceu\", \"côr\", \"naturaes\", \"mez\"",
        {
            {{"LIVRO", "FOLHAS", "TERMO"},
             "• LIVRO, FOLHAS e TERMO identificam o registro no livro do cartório. Aparecem como \"Livro C-8\", "
             "\"livro 8C - 1975\", \"fls. 49\", \"folha 90 verso\", \"termo nº 4892\", às vezes na margem ou no "
             "cabeçalho:\n"
             "  – LIVRO: transcreva como está escrito, com letras, hífen e espaços (ex.: LIVRO|||8C - 1975);\n"
             "  – FOLHAS: apenas o número; no verso da folha, acrescente a letra V sem espaço (ex.: FOLHAS|||49 ou "
             "FOLHAS|||90V);\n"
             "  – TERMO: apenas o número (ex.: TERMO|||4892)."},
            {{"NOME_OBITUADO"},
             "• NOME_OBITUADO: o nome COMPLETO da pessoa FALECIDA, nunca o dos pais, do cônjuge, do declarante, do "
             "médico ou das testemunhas."},
            {{"SEXO"},
             "• SEXO: o sexo do falecido, exatamente \"MASCULINO\" ou \"FEMININO\". O texto costuma dizer \"do sexo "
             "masculino\" / \"do sexo feminino\"; se não disser, use a concordância gramatical "
             "(\"falecido\"/\"falecida\")."},
            {{"FILIACAO_1", "FILIACAO_2"},
             "• FILIAÇÃO 1 é o PAI e FILIAÇÃO 2 a MÃE do falecido: nunca os troque, mesmo que a mãe seja citada "
             "primeiro. A filiação desconhecida é MUITO comum nos óbitos: genitor não declarado fica VAZIO; nunca "
             "escreva \"ignorado\", \"desconhecido\" nem invente um nome. CUIDADO ESPECIAL para não tomar o nome do "
             "CÔNJUGE (\"viúvo de\", \"casado com\") pelo da mãe ou do pai."},
            {{"DATA_OBITO", "DATA_REGISTRO"},
             "• DATA_OBITO é a data em que a pessoa faleceu; DATA_REGISTRO é a data em que o óbito foi lavrado no "
             "cartório. São datas diferentes: extraia cada uma do trecho que a menciona e nunca ajuste uma pela "
             "outra. Nos registros antigos elas às vezes parecem fora de ordem; mantenha-as exatamente como estão "
             "escritas."},
            {{"COR_DA_PELE"},
             "• COR_DA_PELE: como declarada no registro, por extenso e no FEMININO: \"BRANCA\", \"PARDA\", "
             "\"PRETA\", \"AMARELA\" ou \"INDÍGENA\". O texto pode usar o masculino (\"branco\", \"pardo\") ou uma "
             "expressão como \"de côr preta\", que deve ser convertida. Se o registro não declarar a cor, deixe "
             "VAZIO."},
            {{"INDIGENTE"},
             "• INDIGENTE: responda \"SIM\" SOMENTE quando o registro declarar que o falecido era indigente, não "
             "identificado ou desconhecido, ou que o corpo não foi reclamado. Em QUALQUER outro caso deixe o campo "
             "VAZIO; nunca escreva \"NÃO\"."},
        },
        true,
        "FILIACAO_1|||",
    };
    return obito;
}

const Variante& variante(shell::VariantePrompt tipo) {
    switch (tipo) {
        case shell::VariantePrompt::casamento: return variante_casamento();
        case shell::VariantePrompt::nascimento: return variante_nascimento();
        case shell::VariantePrompt::obito: return variante_obito();
    }
    return variante_casamento();
}

bool algum_pedido(const BulletExtra& b, const std::vector<std::string>& campos_ia) {
    return std::any_of(b.campos.begin(), b.campos.end(), [&](std::string_view c) {
        return std::find(campos_ia.begin(), campos_ia.end(), c) != campos_ia.end();
    });
}

// Answers that mean "nothing found", compared trimmed and lower-cased.
constexpr std::array<std::string_view, 9> PALAVRAS_NULAS = {
    "-", "—", "null", "nulo", "ignorado", "desconhecido", "não encontrado", "nao encontrado", "n/a"};

}  // namespace

std::string montar_prompt_extracao_texto(const shell::PerfilCertidao& perfil, const std::vector<std::string>& campos_ia,
                                         std::string_view texto_certidao, std::string_view bloco_diretrizes) {
    const Variante& v = variante(perfil.VARIANTE_PROMPT);
    std::string p;
    p.reserve(4096 + texto_certidao.size() + bloco_diretrizes.size());
    p.append("A seguir está a transcrição COMPLETA de UMA ÚNICA ").append(v.certidao).append(".\n");
    p.append("O texto já foi isolado: tudo o que está entre os marcadores pertence a esta certidão.\n");
    p.append("Nada fora deles pode ser considerado.\n");
    p.append("\nINSTRUÇÕES DE LEITURA:\n");
    p.append("• O texto pode conter grafias antigas (ex.: ").append(v.grafias).append(").\n");
    p.append(
        "• DATAS — REGRA OBRIGATÓRIA: toda data, em qualquer campo, deve ser devolvida no formato DD/MM/AAAA. "
        "Converta as datas escritas por extenso:\n"
        "  \"29 de Novembro de 1975\" → 29/11/1975 | \"1º de Janeiro de 2000\" → 01/01/2000 | \"vinte e nove de "
        "julho de mil novecentos e vinte e nove\" → 29/07/1929\n"
        "  Nunca devolva uma data escrita por extenso.\n");
    p.append("• Procure averbações em qualquer parte do texto.\n");
    p.append("• Nunca invente nem deduza dados ausentes.");
    for (const BulletExtra& b : v.extras)
        if (algum_pedido(b, campos_ia)) p.append("\n").append(b.texto);
    if (v.bullet_anulado) p.append("\n").append(BULLET_ANULADO);
    p.append("\n");
    if (!bloco_diretrizes.empty()) p.append("\n").append(bloco_diretrizes).append("\n");
    p.append("\n========== INÍCIO DA CERTIDÃO ==========\n");
    p.append(texto_certidao);
    p.append("\n========== FIM DA CERTIDÃO ==========\n");
    p.append("\nFORMATO DA RESPOSTA — OBRIGATÓRIO:\n");
    p.append("• Uma linha por campo, no formato exato:  CAMPO|||VALOR\n");
    p.append("• O separador é sempre três barras verticais \"|||\", nunca \"=\" nem \":\".\n");
    p.append(
        "• Campo não encontrado ou ilegível: deixe o valor VAZIO após o separador, nunca \"Não encontrado\", "
        "\"Desconhecido\" ou \"NULL\". Exemplo:\n");
    p.append("  ").append(v.exemplo_vazio).append("\n");
    p.append("• Sem JSON, sem Markdown, sem listas e sem comentários.\n");
    p.append("• Nada antes da primeira linha nem depois da última.\n");
    p.append("\nRESPONDA APENAS COM ESTAS LINHAS, preenchendo os valores:\n");
    for (const std::string& campo : campos_ia)
        p.append(campo).append("|||\n");
    return p;
}

RespostaCampos parsear_resposta_pipe(const shell::PerfilCertidao& perfil, std::string_view resposta) {
    RespostaCampos campos;
    std::string* atual = nullptr;  // value of the field that continuation lines extend
    for (const std::string& bruta : base::dividir_linhas(base::corrigir_utf8(resposta))) {
        const std::string linha = base::aparar(bruta);
        if (linha.empty() || linha.starts_with("```")) continue;
        const std::size_t sep = linha.find("|||");
        if (sep == std::string::npos) {
            // Both sides are trimmed, so only an empty value needs no blank.
            if (atual) (atual->empty() ? *atual : atual->append(" ")).append(linha);
            continue;
        }
        const std::string campo = base::maiusculas(base::aparar(std::string_view(linha).substr(0, sep)));
        if (!perfil.MAPA_IA_CSV.contains(campo)) {
            atual = nullptr;
            continue;
        }
        atual = &(campos[campo] = base::aparar(std::string_view(linha).substr(sep + 3)));
    }
    for (auto& [campo, valor] : campos) {
        const std::string chave = base::minusculas(base::aparar(valor));
        if (std::find(PALAVRAS_NULAS.begin(), PALAVRAS_NULAS.end(), chave) != PALAVRAS_NULAS.end()) valor.clear();
    }
    return campos;
}

}  // namespace certidoes::extraction
