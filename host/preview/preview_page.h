// The preview's page: plain HTML, CSS and JavaScript, served from the
// binary, that talks only to the server that sent it.
#ifndef QUELLOR_HOST_PREVIEW_PREVIEW_PAGE_H
#define QUELLOR_HOST_PREVIEW_PREVIEW_PAGE_H

namespace quellor::preview {

extern const char kPreviewPage[];

}  // namespace quellor::preview

#endif  // QUELLOR_HOST_PREVIEW_PREVIEW_PAGE_H
