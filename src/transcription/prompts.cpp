#include "transcription/prompts.h"

#include <fmt/format.h>

namespace certidoes::transcription {

namespace {

// The places where the prompts differ between book types.
struct Variante {
    const char* livros;            // "casamento": registry books of marriages
    const char* livros_plural;     // metadata prompt: "casamentos"
    const char* grafias;           // archaic spellings of the role paragraph
    const char* papel_confundido;  // second example of Rule 1 (b)
    const char* quem_primeiro;     // Rule 1-B (a)
    const char* concordancia;      // Rule 1-B (b)
    const char* conferir;          // Rule 1-B (c): whose names to check
    const char* abertura_3a;       // opening words of Rule 3-A ("Nestes livros antigos")
    const char* abertura_itens;    // the same words in the revision and metadata items
    const char* revisao_genero;    // revision: gender item
    const char* revisao_papeis;    // revision: roles not to be confused
};

const Variante& variante(shell::VariantePrompt tipo) {
    static const Variante casamento{
        "casamento",
        "casamentos",
        "\"naturaes\", \"contrahentes\"",
        "Padre NÃO é noivo.",
        "Entre os contraentes, o NOIVO (homem) é nomeado primeiro e a NOIVA (mulher) depois.",
        "\"nascidO/solteirO/filhO de\" indicam HOMEM, cujo nome termina em -o; \"nascidA/solteirA/filhA de/que "
        "passou a chamar-se\" indicam MULHER, cujo nome termina em -a.",
        "Antes de escrever o nome de um contraente",
        "Nestes livros antigos",
        "nestes livros antigos",
        "entre os contraentes, o noivo é nomeado primeiro e a noiva depois; \"nascidO/solteirO/filhO\" indicam "
        "homem e \"nascidA/solteirA/filhA/passou a chamar-se\" indicam mulher",
        "testemunha, pai, mãe, padre, noivo, noiva",
    };
    static const Variante nascimento{
        "nascimento",
        "nascimentos",
        "\"naturaes\", \"nascêo\"",
        "Declarante NÃO é o registrado.",
        "Na filiação, o PAI (homem) é nomeado primeiro e a MÃE (mulher) depois.",
        "\"nascidO/filhO de\" indicam HOMEM, cujo nome termina em -o; \"nascidA/filhA de\" indicam MULHER, cujo "
        "nome termina em -a.",
        "Antes de escrever o nome do registrado ou dos pais",
        "Nestes livros de nascimento",
        "nestes livros de nascimento",
        "a filiação nomeia o pai primeiro e a mãe depois; \"nascidO/filhO\" indicam homem e \"nascidA/filhA\" "
        "indicam mulher",
        "testemunha, pai, mãe, declarante e registrado",
    };
    static const Variante obito{
        "óbito",
        "óbitos",
        "\"naturaes\", \"falleceu\"",
        "Declarante NÃO é o falecido.",
        "O registro nomeia o FALECIDO ou a FALECIDA e, na filiação, o PAI (homem) primeiro e a MÃE (mulher) depois.",
        "\"falecidO/viúvO/filhO de\" indicam HOMEM, cujo nome termina em -o; \"falecidA/viúvA/filhA de\" indicam "
        "MULHER, cujo nome termina em -a.",
        "Antes de escrever o nome do falecido ou dos pais",
        "Nestes livros de óbito",
        "nestes livros de óbito",
        "a filiação nomeia o pai primeiro e a mãe depois; \"falecidO/viúvO/filhO\" indicam homem e "
        "\"falecidA/viúvA/filhA\" indicam mulher",
        "testemunha, pai, mãe, declarante, médico, cônjuge e falecido",
    };
    switch (tipo) {
        case shell::VariantePrompt::nascimento: return nascimento;
        case shell::VariantePrompt::obito: return obito;
        case shell::VariantePrompt::casamento: break;
    }
    return casamento;
}

constexpr const char* MOLDE_TRANSCRICAO =
    "Você é um PALEÓGRAFO ESPECIALISTA em livros antigos de registro civil de {livros} do Brasil, das décadas de "
    "1900 a 1980. Domina a caligrafia cursiva dos escrivães, a ortografia arcaica ({grafias}), as abreviaturas "
    "cartoriais e a tinta desbotada.\n"
    "\n"
    "A imagem é UMA ÚNICA página de um livro de registro de {livros}, fotografada em alta resolução: caracteres "
    "pequenos, carimbos, selos, assinaturas e anotações de margem são legíveis. Examine todos eles com atenção antes "
    "de marcar qualquer trecho como [ilegível].\n"
    "\n"
    "TAREFA: transcrever de forma literal e completa todo o texto visível, impresso e manuscrito, de cima para "
    "baixo, mantendo as quebras de linha. Não resuma, não reordene, não corrija a ortografia, não modernize e não "
    "omita palavras.\n"
    "\n"
    "════════ REGRA 1 — NUNCA ADIVINHAR (A MAIS IMPORTANTE) ════════\n"
    "Escrever [ilegível] é INFINITAMENTE melhor do que escrever uma palavra errada: uma palavra inventada corrompe o "
    "documento e será usada como dado oficial.\n"
    "• Nomes próprios: se não tiver certeza de TODAS as letras, transcreva a parte legível e marque o restante, como "
    "em Franc[ilegível], ou escreva [ilegível]. NUNCA complete um nome pelo que parece provável.\n"
    "• NUNCA reaproveite um nome que aparece em outro ponto da página para preencher uma lacuna. Testemunha NÃO é "
    "pai. {papel_confundido} Cada nome pertence ao seu próprio lugar no texto.\n"
    "• NUNCA deduza datas, números ou palavras que não estejam escritos.\n"
    "\n"
    "════════ REGRA 1-B — GÊNERO DOS NOMES (Francisco ≠ Francisca) ════════\n"
    "Na letra cursiva, a letra final de nomes como Francisco/Francisca, Antonio/Antonia e João/Joana é o erro MAIS "
    "FREQUENTE e MAIS GRAVE. A própria gramática do texto confirma a terminação: é o documento confirmando a si "
    "mesmo, e não um palpite.\n"
    "• {quem_primeiro}\n"
    "• As palavras de concordância ao redor do nome revelam o gênero: {concordancia}\n"
    "• {conferir}, confira a terminação com essas palavras. Quando o traço final for ambíguo, a concordância "
    "decide.\n"
    "\n"
    "════════ REGRA 2 — MARGEM SEPARADA DO TEXTO CORRIDO ════════\n"
    "Os livros trazem anotações na margem (datas, averbações, remissões, mudanças de assinatura, números). Elas NÃO "
    "fazem parte da frase corrida e NUNCA devem ser inseridas no meio dela.\n"
    "• Transcreva primeiro o texto corrido do corpo do registro, inteiro e sem interrupções.\n"
    "• Depois, se houver anotações de margem, coloque-as em UM bloco separado no final, entre <<<INICIO_MARGEM>>> e "
    "<<<FIM_MARGEM>>>, cada marcador sozinho na sua linha e as anotações uma por linha entre eles.\n"
    "• Sem anotações de margem, não use esses marcadores.\n"
    "\n"
    "════════ REGRA 3 — NÚMERO DE MATRÍCULA (= TERMO) ════════\n"
    "Cada registro começa com um número de ordem sequencial (por exemplo 3227, 3228) escrito na margem esquerda, à "
    "altura da linha em que o registro começa. Percorra a margem de cima para baixo, inclusive números rasurados, "
    "números em tinta vermelha e números parcialmente cortados.\n"
    "• Insira o número sozinho numa linha, na posição exata em que o registro começa: <<<MATRICULA 3227>>>\n"
    "• Um algarismo ilegível vira ? no seu lugar: <<<MATRICULA 322?>>>. Se o número existe mas nenhum algarismo é "
    "legível, escreva <<<MATRICULA ????>>>.\n"
    "• NUNCA deixe um número da margem sem marcador: é ele que separa os registros.\n"
    "• Página sem número na margem (continuação do registro anterior) não recebe esse marcador.\n"
    "\n"
    "════════ REGRA 3-A — ARMADILHA DO 'Nº' CURSIVO (CRÍTICA) ════════\n"
    "{abertura_3a}, cada registro começa com a abreviatura cursiva 'No' ou 'Nº'. O traço do N cursivo antigo parece "
    "um 5 ou um 4, e o o pequeno elevado parece um 0. IGNORE a abreviatura por completo e NUNCA a transcreva como "
    "50, 40 ou 500: somente os algarismos que vêm depois dela são o número da matrícula.\n"
    "• 'No 9' é <<<MATRICULA 9>>>, NUNCA 509 nem 409.\n"
    "• 'No 10' é <<<MATRICULA 10>>>, NUNCA 5010 nem 4010.\n"
    "• 'Nº 125' é <<<MATRICULA 125>>>, NUNCA 50125.\n"
    "• Quando o número real tem de 1 a 3 algarismos e a leitura parece 409, 509 ou 5010, o 4 ou o 5 inicial é quase "
    "certamente o N e o 0 seguinte é o o elevado: descarte os dois.\n"
    "\n"
    "════════ REGRA 3-B — NÚMERO DA FOLHA (canto da página) ════════\n"
    "As páginas trazem o número da folha, impresso ou manuscrito, num canto superior (por exemplo 1, 2, 45), às "
    "vezes acompanhado de uma rubrica. Procure nos DOIS cantos superiores.\n"
    "• Insira-o como primeira linha da transcrição: <<<FOLHA 2>>>\n"
    "• Se nenhum número de folha estiver visível, não insira esse marcador.\n"
    "\n"
    "════════ REGRA 4 — TERMO DE ABERTURA (Nº DO LIVRO) ════════\n"
    "Termos de abertura e de encerramento, capa, índice e carimbos de correição NÃO são registros de {livros}. "
    "Envolva o conteúdo deles entre <<<INICIO_OUTRO>>> e <<<FIM_OUTRO>>>, cada marcador sozinho na sua linha, mas "
    "transcreva-o por inteiro, palavra por palavra, porque ele traz o número do livro ('O presente livro número 31, "
    "com 200 folhas...'). Esse número é ESSENCIAL: confira-o algarismo por algarismo. Encontrado o número, insira a "
    "linha <<<LIVRO 31>>> logo depois do bloco. NUNCA pule nem resuma o termo de abertura.\n"
    "\n"
    "════════ REGRA 5 — NÃO PARAR NO MEIO ════════\n"
    "Transcreva até a ÚLTIMA linha visível da página. Não pare antes, por mais longo que seja o texto.\n"
    "\n"
    "PROIBIÇÕES ABSOLUTAS:\n"
    "• NUNCA extraia campos e NUNCA use o separador |||.\n"
    "• Sem JSON, sem Markdown, sem tabelas, sem listas e sem comentários.\n"
    "• A resposta contém SOMENTE o texto transcrito e os marcadores.\n"
    "\n"
    "Se a página estiver em branco ou totalmente ilegível, responda apenas [PAGINA_VAZIA_OU_ILEGIVEL].";

constexpr const char* MOLDE_REVISAO =
    "Você é um PALEÓGRAFO REVISOR de livros antigos de registro civil de {livros} do Brasil. Abaixo está uma "
    "transcrição feita por outro paleógrafo a partir desta MESMA imagem. Ela contém erros.\n"
    "\n"
    "TAREFA: compare cada linha da transcrição com a imagem e produza a versão corrigida e completa, conferindo com "
    "atenção redobrada:\n"
    "• Nomes próprios, letra por letra. Sem certeza absoluta, marque [ilegível] em vez de manter um nome duvidoso.\n"
    "• Gênero dos nomes (Francisco≠Francisca, Antonio≠Antonia): {revisao_genero}. Corrija a terminação quando a "
    "concordância contradisser o nome transcrito.\n"
    "• Nomes no papel errado: confira se cada nome foi atribuído à pessoa certa ({revisao_papeis}).\n"
    "• Números e datas, algarismo por algarismo.\n"
    "• Anotações de margem misturadas ao texto corrido devem ir para o bloco <<<INICIO_MARGEM>>> ... "
    "<<<FIM_MARGEM>>> no final.\n"
    "• Texto faltando no final (transcrição cortada) deve ser completado até a última linha da página.\n"
    "• Marcadores <<<FOLHA n>>> (canto superior), <<<MATRICULA nnnn>>> (margem esquerda), <<<LIVRO nn>>> (no termo "
    "de abertura) e <<<INICIO_OUTRO>>>/<<<FIM_OUTRO>>>: confira a presença e a posição de cada um e acrescente os que "
    "faltarem e estiverem visíveis na imagem.\n"
    "• Armadilha do 'Nº' cursivo: {abertura_itens}, uma matrícula transcrita como 509, 510, 4010 e semelhantes deve "
    "ser conferida na imagem, pois o número real provavelmente é 9, 10 e assim por diante; corrija o marcador "
    "<<<MATRICULA>>>.\n"
    "\n"
    "Responda SOMENTE com a transcrição completa corrigida, com as mesmas regras de formato (sem |||, sem JSON, sem "
    "Markdown, sem comentários). Não escreva frases como 'aqui está' nem explique as correções.\n"
    "\n"
    "───────── TRANSCRIÇÃO A REVISAR ─────────\n";

constexpr const char* MOLDE_METADADOS =
    "Você vê UMA página de um livro antigo de registro civil de {livros_plural} do Brasil. NÃO transcreva a "
    "página.\n"
    "\n"
    "TAREFA MÍNIMA — leia apenas três itens e responda com EXATAMENTE três linhas, no formato CAMPO|||VALOR:\n"
    "FOLHA|||número da folha escrito no canto superior da página (impresso ou manuscrito, às vezes com rubrica); "
    "vazio se não houver\n"
    "MATRICULAS|||números de ordem escritos na margem esquerda, de cima para baixo, separados por vírgula (ex.: "
    "3227,3228); algarismo ilegível vira ? (ex.: 322?); vazio se não houver\n"
    "LIVRO|||número do livro citado no termo de abertura ('O presente livro número 31...'), somente se esta página "
    "contiver o próprio termo de abertura; caso contrário, vazio\n"
    "\n"
    "REGRAS:\n"
    "• Responda SOMENTE as três linhas, nada antes nem depois.\n"
    "• Valor não encontrado fica VAZIO depois do |||; nunca use preenchimentos como 'não há' ou 'N/A'.\n"
    "• NUNCA invente nem deduza números que não estejam escritos.\n"
    "• Armadilha do 'Nº' cursivo: {abertura_itens}, cada registro começa com 'No' ou 'Nº'; ignore a abreviatura, "
    "NUNCA a leia como 50 ou 40 e tome somente os algarismos depois dela: 'No 9' → 9 (nunca 509); 'No 10' → 10 "
    "(nunca 5010).";

std::string preencher(const char* molde, const Variante& v) {
    return fmt::format(fmt::runtime(molde), fmt::arg("livros", v.livros), fmt::arg("livros_plural", v.livros_plural),
                       fmt::arg("grafias", v.grafias), fmt::arg("papel_confundido", v.papel_confundido),
                       fmt::arg("quem_primeiro", v.quem_primeiro), fmt::arg("concordancia", v.concordancia),
                       fmt::arg("conferir", v.conferir), fmt::arg("abertura_3a", v.abertura_3a),
                       fmt::arg("abertura_itens", v.abertura_itens), fmt::arg("revisao_genero", v.revisao_genero),
                       fmt::arg("revisao_papeis", v.revisao_papeis));
}

}  // namespace

const std::string PROMPT_FOTOS_COMPLEMENTARES =
    "ATENÇÃO — FOTOS COMPLEMENTARES DA MESMA PÁGINA:\n"
    "Você recebe mais de uma foto, mas todas mostram a MESMA página do livro. Fichas ou recibos soltos estão sobre a "
    "página em cada foto e cobrem partes diferentes do texto: o que está escondido numa foto está livre em outra.\n"
    "• Trate as fotos como UMA ÚNICA página e leia cada trecho na foto em que ele aparece visível e desobstruído.\n"
    "• Produza UMA única resposta, na ordem das linhas da própria página; NUNCA uma resposta por foto.\n"
    "• Não duplique o que aparece em mais de uma foto.\n"
    "• Não perca nada que esteja legível em apenas uma das fotos.\n"
    "• Não transcreva o conteúdo das fichas ou recibos soltos: eles não fazem parte do registro.\n"
    "• Use [ilegível] somente onde o trecho estiver coberto ou ilegível em TODAS as fotos.\n"
    "Siga todas as instruções abaixo para esta página única.\n"
    "\n";

TipoChamada tipo_de_chamada(std::string_view prompt) {
    // The opening of a prompt is its text up to the first per-type value.
    const auto abertura = [](const char* molde) {
        const std::string_view m = molde;
        return m.substr(0, m.find('{'));
    };
    const std::pair<TipoChamada, std::string_view> aberturas[] = {
        {TipoChamada::transcricao, abertura(MOLDE_TRANSCRICAO)},
        {TipoChamada::revisao, abertura(MOLDE_REVISAO)},
        {TipoChamada::metadados, abertura(MOLDE_METADADOS)},
    };
    // A retry or the complementary-photo preamble may stand before the opening;
    // a revision carries a transcription after it. The first opening decides.
    TipoChamada tipo = TipoChamada::transcricao;
    std::size_t primeira = std::string_view::npos;
    for (const auto& [t, texto] : aberturas) {
        const auto pos = prompt.find(texto);
        if (pos < primeira) {
            primeira = pos;
            tipo = t;
        }
    }
    return tipo;
}

std::string _prompt_transcricao(shell::VariantePrompt tipo) {
    return preencher(MOLDE_TRANSCRICAO, variante(tipo));
}

std::string _prompt_revisao(shell::VariantePrompt tipo, std::string_view transcricao) {
    return preencher(MOLDE_REVISAO, variante(tipo)) + std::string(transcricao);
}

std::string _prompt_metadados(shell::VariantePrompt tipo) {
    return preencher(MOLDE_METADADOS, variante(tipo));
}

}  // namespace certidoes::transcription
