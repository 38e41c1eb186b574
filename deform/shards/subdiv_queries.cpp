// Deform::TSubdivDeform: inverse mapping by halving, cropping, and the
// scale adjustments applied before subdividing for a raster.
#include <cstdint>
#include <memory>

#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"
#include "deform/path/path.h"
#include "deform/shards/subdiv_deform.h"

namespace Deform {

namespace {

// Divides rect's right and bottom edges by the components of a raster
// scale that are not 0; a zero component would make its edge infinite, so
// that edge is left as it is.
void DivideFarEdges(TRect& rect, const TPoint& scale)
{
    if (scale.x != 0.0f) {
        rect.right = rect.right / scale.x;
    }
    if (scale.y != 0.0f) {
        rect.bottom = rect.bottom / scale.y;
    }
}

}  // namespace

bool TSubdivDeform::FindParameters(const TPoint& p, float& u, float& v) const
{
    u = -1.0f;
    v = -1.0f;
    return Locate(0, 0, p, u, v);
}

bool TSubdivDeform::Locate(int depth, int direction, const TPoint& p, float& u, float& v) const
{
    int32_t cutsLeft = MaxLocateCuts;
    return Search(depth, direction, p, u, v, cutsLeft);
}

bool TSubdivDeform::Search(int depth, int direction, const TPoint& p, float& u, float& v,
                           int32_t& cutsLeft) const
{
    TRect box = GetControlBounds();
    if (!box.Contains(p)) {
        return false;
    }
    // The control box encloses the piece, so a piece whose box is smaller
    // than tolerance both ways pins p down to about one tolerance; so does
    // the deepest cut allowed.
    bool small = box.Width() < tolerance && box.Height() < tolerance;
    if (!small && depth <= MaxLocateDepth) {
        // Where both halves' boxes keep holding p (a net folded over
        // itself many times, or one whose numbers overflow) the search
        // would visit a tree 65 levels deep; past its budget it gives up.
        if (cutsLeft <= 0) {
            return false;
        }
        --cutsLeft;
        TSubdivDeform* first = nullptr;
        TSubdivDeform* second = nullptr;
        Split(direction, first, second, 0.5f);
        std::unique_ptr<TSubdivDeform> firstOwner(first);
        std::unique_ptr<TSubdivDeform> secondOwner(second);
        int other = direction == 0 ? 1 : 0;
        if (first->Search(depth + 1, other, p, u, v, cutsLeft)) {
            return true;
        }
        return second->Search(depth + 1, other, p, u, v, cutsLeft);
    }
    u = (corners[0].sx - rect.left) / rect.Width();
    v = (corners[0].sy - rect.top) / rect.Height();
    return true;
}

TPoint TSubdivDeform::InverseTransform(const TPoint& p, float& distance) const
{
    float width = rect.Width();
    float height = rect.Height();
    float u;
    float v;
    distance = 0.0f;
    if (FindParameters(p, u, v)) {
        return TPoint(rect.left + width * u, rect.top + height * v);
    }

    // p lies outside the deformed patch: take the nearest point of the four
    // border curves.  A border path's parameter runs from 0 to 1 along the
    // border; for a curved border (three or four control points) it is the
    // patch parameter itself.
    TPath borders[4];
    GetRowCurve(borders[0], 0.0f);     // top, v = 0
    GetRowCurve(borders[1], 1.0f);     // bottom, v = 1
    GetColumnCurve(borders[2], 0.0f);  // left, u = 0
    GetColumnCurve(borders[3], 1.0f);  // right, u = 1

    // A border of two control points is written as a straight segment
    // whose handles lie on its anchors; along it the path parameter s runs
    // as 3s^2 - 2s^3, not as the patch parameter, which is linear along the
    // straight border.  There the patch parameter is recovered from the
    // path point itself, as its projection parameter on the segment.
    const bool straight[4] = {columns == 2, columns == 2, rows == 2, rows == 2};

    TPoint best = NoPoint;
    distance = NoPoint.x;
    for (int i = 0; i < 4; ++i) {
        float s = borders[i].FindParameter(p);
        TPoint q = borders[i].PointAt(s);
        float d = q.Distance(p);
        if (d < distance) {
            if (straight[i]) {
                s = q.ProjectionParameter(borders[i].PointAt(0.0f), borders[i].PointAt(1.0f));
            }
            // Paths 0 and 1 run along u at v = 0 and 1, paths 2 and 3 along
            // v at u = 0 and 1.
            bool alongU = i < 2;
            u = alongU ? s : float(i - 2);
            v = alongU ? float(i) : s;
            best = TPoint(rect.left + width * u, rect.top + height * v);
            distance = d;
        }
    }
    return best;
}

TSubdivDeform* TSubdivDeform::NewCropped(const TRect& sourceRect) const
{
    std::unique_ptr<TSubdivDeform> piece(new TSubdivDeform(*this));
    if (sourceRect.Width() != rect.Width() || sourceRect.Height() != rect.Height()) {
        float width = rect.Width();
        float height = rect.Height();
        float uA = (sourceRect.left - rect.left) / width;
        float vA = (sourceRect.top - rect.top) / height;
        float uB = (sourceRect.right - rect.left) / width;
        float vB = (sourceRect.bottom - rect.top) / height;
        // After the first cut at uA only the part uA ... 1 remains,
        // reparametrised to 0 ... 1, so the second cut moves to
        // (uB - uA) / (1 - uA) = uB * s + (1 - s) with s = 1 / (1 - uA).
        // That holds whenever the first cut is made (uA < 1), also for a
        // uA below 0 or a uB past 1; for uA = 0 it is the identity.
        if (uA < 1.0f) {
            double s = 1.0 / (1.0 - static_cast<double>(uA));
            uB = static_cast<float>(static_cast<double>(uB) * s + (1.0 - s));
        }
        if (vA < 1.0f) {
            double s = 1.0 / (1.0 - static_cast<double>(vA));
            vB = static_cast<float>(static_cast<double>(vB) * s + (1.0 - s));
        }

        // Each cut keeps one half as the current piece; the other half and
        // the previous piece are deleted.
        auto cut = [&piece](int direction, float t, bool keepSecond) {
            TSubdivDeform* first = nullptr;
            TSubdivDeform* second = nullptr;
            piece->Split(direction, first, second, t);
            std::unique_ptr<TSubdivDeform> firstOwner(first);
            std::unique_ptr<TSubdivDeform> secondOwner(second);
            piece = keepSecond ? std::move(secondOwner) : std::move(firstOwner);
        };
        if (uA < 1.0f) {
            cut(0, uA, true);
        }
        if (vA < 1.0f) {
            cut(1, vA, true);
        }
        if (uB >= 0.0f) {
            cut(0, uB, false);
        }
        if (vB >= 0.0f) {
            cut(1, vB, false);
        }
    }
    piece->RectFromCorners();
    return piece.release();
}

void TSubdivDeform::DivideBy(const TPoint& scale)
{
    // A zero component would turn that axis into infinities and NaN: it is
    // left as it is instead.
    const bool byX = scale.x != 0.0f;
    const bool byY = scale.y != 0.0f;
    DivideFarEdges(rect, scale);
    for (TShardVertex& c : corners) {
        if (byX) {
            c.x = c.x / scale.x;
            c.sx = c.sx / scale.x;
        }
        if (byY) {
            c.y = c.y / scale.y;
            c.sy = c.sy / scale.y;
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (byX) {
                points[r][c].x = points[r][c].x / scale.x;
            }
            if (byY) {
                points[r][c].y = points[r][c].y / scale.y;
            }
        }
    }
    if (byX && byY) {
        tolerance = scale.x < scale.y ? tolerance / scale.x : tolerance / scale.y;
    } else if (byX) {
        tolerance = tolerance / scale.x;
    } else if (byY) {
        tolerance = tolerance / scale.y;
    }
}

void TSubdivDeform::ScaleBy(const TPoint& scale, float amount)
{
    // A zero scale component leaves that source axis unchanged instead of
    // making it infinite.
    const bool byX = scale.x != 0.0f;
    const bool byY = scale.y != 0.0f;
    DivideFarEdges(rect, scale);
    for (TShardVertex& c : corners) {
        c.x = c.x * amount;
        c.y = c.y * amount;
        if (byX) {
            c.sx = c.sx / scale.x;
        }
        if (byY) {
            c.sy = c.sy / scale.y;
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            points[r][c] = points[r][c] * amount;
        }
    }
    tolerance = tolerance * amount;
}

void TSubdivDeform::RectFromCorners()
{
    rect = TRect(corners[0].sx, corners[0].sy, corners[3].sx, corners[3].sy);
}

void TSubdivDeform::OutsetRect()
{
    rect.left = rect.left - 1.0f;
    rect.top = rect.top - 1.0f;
    rect.right = rect.right + 1.0f;
    rect.bottom = rect.bottom + 1.0f;
    corners[0].sx = rect.left;
    corners[0].sy = rect.top;
    corners[1].sx = rect.left;
    corners[1].sy = rect.bottom;
    corners[2].sx = rect.right;
    corners[2].sy = rect.top;
    corners[3].sx = rect.right;
    corners[3].sy = rect.bottom;
}

}  // namespace Deform
