#include "revisao/painel_paginas_widget.h"

#include "gui/fontes.h"
#include "gui/widgets.h"
#include "revisao/edicao.h"
#include "revisao/visor_paginas_widget.h"
#include "transcription/paginas.h"

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <system_error>

namespace certidoes::revisao {

namespace {

using gui::qs;

// Page widths asked of the decoder go up in steps, so that a small change of
// the view's width reuses the page already decoded.
constexpr int PASSO_LARGURA = 128;

QImage para_qimage(const transcription::ImagemRgb& i) {
    return QImage(reinterpret_cast<const uchar*>(i.pixels.data()), i.largura, i.altura, 3 * i.largura,
                  QImage::Format_RGB888)
        .copy();
}

// How a page is captioned: its sheet and side, and the photo(s) it was cut from.
QString titulo_da_pagina(const PaginaDaCertidao& p, const std::string& papel) {
    return qs(papel.empty() ? descrever_pagina(p) : papel + ": " + descrever_pagina(p));
}

}  // namespace

PainelPaginas::PainelPaginas(QWidget* pai) : QWidget(pai), ponte_(std::make_shared<gui::Ponte<PainelPaginas>>(this)) {
    auto* col = gui::caixa<QVBoxLayout>(this, 0, 0, 0, 0, 6);
    auto* barra = gui::caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, 6);
    auto* menos = gui::nomeado(gui::botao(QStringLiteral("−"), this), "afastar");
    menos->setToolTip(QStringLiteral("Diminuir (Ctrl+roda do mouse, tecla -)"));
    auto* mais = gui::nomeado(gui::botao(QStringLiteral("+"), this), "aproximar");
    mais->setToolTip(QStringLiteral("Aumentar (Ctrl+roda do mouse, tecla +)"));
    auto* ajustar = gui::nomeado(gui::botao(QStringLiteral("Ajustar à largura"), this), "ajustar");
    zoom_ = gui::nomeado(gui::rotulo(QStringLiteral("100%"), gui::fonte_texto(9), nullptr, this), "zoom");
    for (QPushButton* b : {menos, mais})
        b->setFixedWidth(gui::largura_caracteres(b, 4));
    barra->addWidget(menos);
    barra->addWidget(mais);
    barra->addWidget(ajustar);
    barra->addWidget(zoom_);
    barra->addStretch(1);
    barra->addWidget(gui::rotulo(QStringLiteral("Arraste para mover a página"), gui::fonte_texto(8), nullptr, this));
    col->addLayout(barra);
    visor_ = new VisorPaginas(this);
    col->addWidget(visor_, 1);

    connect(menos, &QPushButton::clicked, visor_, &VisorPaginas::afastar);
    connect(mais, &QPushButton::clicked, visor_, &VisorPaginas::aproximar);
    connect(ajustar, &QPushButton::clicked, visor_, &VisorPaginas::ajustar);
    // A zoom or a resize asks for the pages at the new width once it settles.
    atraso_zoom_ = new QTimer(this);
    atraso_zoom_->setSingleShot(true);
    atraso_zoom_->setInterval(150);
    connect(atraso_zoom_, &QTimer::timeout, this, [this] { pedir_imagens(); });
    connect(visor_, &VisorPaginas::largura_mudou, this, [this] {
        zoom_->setText(QStringLiteral("%1%").arg(static_cast<int>(visor_->zoom() * 100 + 0.5)));
        atraso_zoom_->start();
    });
}

PainelPaginas::~PainelPaginas() {
    ponte_->desligar();
}

void PainelPaginas::abrir_livro(const fs::path& pasta) {
    localizador_ = std::make_unique<LocalizadorDePaginas>(pasta);
}

std::vector<std::pair<PaginaDaCertidao, std::string>> PainelPaginas::paginas_do_item(const ItemRevisao& item,
                                                                                     const LivroRevisao& livro,
                                                                                     const std::string& texto,
                                                                                     QString& nota) {
    std::vector<std::pair<PaginaDaCertidao, std::string>> paginas;  // page, its role
    const auto de = [&](const std::string& arquivo, const std::string& papel, bool ultima) {
        const ItemRevisao* vizinho = livro.item(arquivo);
        if (!vizinho) return;
        std::string conteudo;
        try {
            conteudo = abrir_certidao(vizinho->caminho).texto;
        } catch (const std::exception&) {
            // its pages come from the index alone
        }
        const PaginasDaCertidao p = localizador_->paginas_de(arquivo, conteudo);
        if (p.paginas.empty()) return;
        paginas.emplace_back(ultima ? p.paginas.back() : p.paginas.front(), papel);
    };
    if (item.arquivo.empty()) {
        if (!item.anterior.empty())
            de(item.anterior, fmt::format("Fim de {}", fs::path(item.anterior).stem().string()), true);
        if (!item.seguinte.empty())
            de(item.seguinte, fmt::format("Início de {}", fs::path(item.seguinte).stem().string()), false);
        if (paginas.size() == 2 && paginas[0].first.id == paginas[1].first.id) paginas.pop_back();
        if (paginas.empty()) nota = QStringLiteral("Não há certidões vizinhas com páginas conhecidas para mostrar.");
        return paginas;
    }
    const PaginasDaCertidao p = localizador_->paginas_de(item.arquivo, texto);
    for (const PaginaDaCertidao& pg : p.paginas)
        paginas.emplace_back(pg, "");
    if (p.pelo_texto)
        nota = p.paginas.empty() ? QStringLiteral(
                                       "Esta pasta foi transcrita antes do índice de páginas, e o início desta "
                                       "certidão não foi achado nas transcrições brutas: não há página para mostrar.")
                                 : QStringLiteral(
                                       "Esta pasta foi transcrita antes do índice de páginas: a página foi achada "
                                       "pelo início do texto nas transcrições brutas.");
    else if (p.paginas.empty())
        nota = QStringLiteral("O índice não diz de que página veio esta certidão.");
    return paginas;
}

void PainelPaginas::mostrar(const ItemRevisao& item, const LivroRevisao& livro, const std::string& texto) {
    if (!localizador_) abrir_livro(livro.pasta);
    ++geracao_;
    paginas_.clear();
    exibida_ = false;
    QString nota;
    std::vector<QuadroPagina> quadros;
    for (auto& [pg, papel] : paginas_do_item(item, livro, texto, nota)) {
        Pagina s{pg, papel, 0, 0, std::nullopt, false};
        QuadroPagina q{titulo_da_pagina(pg, papel), {}, {}, 0, 0};
        if (pg.fotos.empty()) {
            q.aviso = qs(fmt::format("Não se sabe de que foto veio a página {}.", pg.id));
            s.resolvida = true;
        } else {
            const fs::path& foto = pg.fotos.front();
            try {
                const transcription::RetanguloPagina r =
                    transcription::retangulo_da_pagina(transcription::ler_dimensoes(foto.string()), pg.lado);
                s.largura = q.largura = r.largura_enviada;
                s.altura = q.altura = r.altura_enviada;
                s.pedido = PedidoImagem{foto, pg.lado, 0};
            } catch (const std::exception& e) {
                std::error_code ec;
                q.aviso =
                    fs::exists(foto, ec)
                        ? qs(fmt::format("Não foi possível ler a foto {}.\n{}", foto.filename().string(), e.what()))
                        : qs(fmt::format("A foto {} não está na pasta.\nO texto pode ser corrigido assim mesmo.",
                                         foto.filename().string()));
                s.resolvida = true;
            }
        }
        paginas_.push_back(std::move(s));
        quadros.push_back(std::move(q));
    }
    visor_->mostrar(std::move(quadros), nota);
    pedir_imagens();
}

int PainelPaginas::largura_alvo() const {
    return ((visor_->largura_da_pagina() + PASSO_LARGURA - 1) / PASSO_LARGURA) * PASSO_LARGURA;
}

void PainelPaginas::pedir_imagens() {
    const int alvo = largura_alvo();
    std::vector<PedidoImagem> pedidos;
    for (std::size_t k = 0; k < paginas_.size(); ++k) {
        Pagina& p = paginas_[k];
        if (!p.pedido) continue;
        const int largura = std::min(alvo, p.largura);
        if (p.resolvida && p.pedido->largura >= largura) continue;
        p.pedido->largura = largura;
        if (const ImagemPagina pronta = carregador_.em_cache(*p.pedido)) {
            visor_->definir_imagem(k, para_qimage(*pronta));
            p.resolvida = true;
            continue;
        }
        pedidos.push_back(*p.pedido);
    }
    if (pedidos.empty()) {
        ver_se_exibida();
        return;
    }
    std::weak_ptr<gui::Ponte<PainelPaginas>> ponte = ponte_;
    carregador_.pedir(std::move(pedidos), [ponte, geracao = geracao_](const PedidoImagem& pedido, ImagemPagina imagem,
                                                                      const std::string& erro) {
        if (const auto p = ponte.lock())
            p->postar([=](PainelPaginas& painel) { painel.imagem_pronta(geracao, pedido, imagem, erro); });
    });
}

void PainelPaginas::imagem_pronta(unsigned geracao, const PedidoImagem& pedido, ImagemPagina imagem,
                                  const std::string& erro) {
    if (geracao != geracao_) return;
    for (std::size_t k = 0; k < paginas_.size(); ++k) {
        Pagina& pg = paginas_[k];
        if (!pg.pedido || !(*pg.pedido == pedido)) continue;
        if (imagem)
            visor_->definir_imagem(k, para_qimage(*imagem));
        else
            visor_->definir_aviso(k, qs(erro + "\nO texto pode ser corrigido assim mesmo."));
        pg.resolvida = true;
    }
    ver_se_exibida();
}

void PainelPaginas::ver_se_exibida() {
    if (exibida_) return;
    if (std::all_of(paginas_.begin(), paginas_.end(), [](const Pagina& p) { return p.resolvida; })) {
        exibida_ = true;
        Q_EMIT paginas_exibidas();
    }
}

void PainelPaginas::adiantar(const ItemRevisao& item) {
    if (!localizador_ || item.arquivo.empty()) return;
    const auto* entrada = localizador_->indice().entrada(item.arquivo);
    if (!entrada) return;
    const int alvo = largura_alvo();
    std::vector<PedidoImagem> pedidos;
    for (const std::string& id : entrada->paginas) {
        const PaginaDaCertidao pg = localizador_->pagina(id);
        if (pg.fotos.empty()) continue;
        try {
            const auto r =
                transcription::retangulo_da_pagina(transcription::ler_dimensoes(pg.fotos.front().string()), pg.lado);
            pedidos.push_back({pg.fotos.front(), pg.lado, std::min(alvo, r.largura_enviada)});
        } catch (const std::exception&) {
            // shown as a placeholder when its turn comes
        }
    }
    carregador_.adiantar(std::move(pedidos));
}

}  // namespace certidoes::revisao
