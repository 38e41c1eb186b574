#include "deform/path/path.h"

#include "deform/geometry/line.h"

namespace Deform {

namespace {

constexpr int32_t kGrowth = 20;

// Value-initialised so that the scratch slot, which CommitVertex copies
// before anything may have written it, never holds indeterminate bytes.
TPathVertex* NewVertices(int32_t n) { return new TPathVertex[n](); }

}  // namespace

TPath::TPath() : closed(false), count(0), capacity(kGrowth), vertices(NewVertices(kGrowth)) {}

TPath::TPath(const TPath& o) : closed(false), count(0), capacity(0), vertices(nullptr)
{
    CopyFrom(o);
}

TPath& TPath::operator=(const TPath& o)
{
    Assign(o);
    return *this;
}

TPath::~TPath() { delete[] vertices; }

void TPath::CopyFrom(const TPath& o)
{
    int32_t n = o.GetCount();
    // The smallest multiple of 20 above n, so the scratch slot exists.
    int32_t cap = (n / kGrowth + 1) * kGrowth;
    TPathVertex* fresh = NewVertices(cap);
    for (int32_t i = 0; i < n; ++i) o.GetVertex(fresh[i], i);
    vertices = fresh;
    count = n;
    capacity = cap;
    closed = o.IsClosed();
}

TPathVertex& TPath::GetVertex(TPathVertex& out, int32_t i) const
{
    out = vertices[i];
    return out;
}

void TPath::SetVertex(int32_t i, float anchorX, float anchorY, float inX, float inY, float outX,
                      float outY, uint8_t flag)
{
    if (i < 0) return;
    if (i >= count) {
        i = count;
        CommitVertex();
    }
    TPathVertex& v = vertices[i];
    v.anchor = TPoint(anchorX, anchorY);
    v.inHandle = TPoint(inX, inY);
    v.outHandle = TPoint(outX, outY);
    v.flag = flag;
}

void TPath::Clear() { count = 0; }

void TPath::MoveTo(const TPoint& p)
{
    TPathVertex& v = vertices[count];
    v.anchor = v.inHandle = v.outHandle = p;
    v.flag = 1;
    CommitVertex();
}

void TPath::LineTo(const TPoint& p, uint8_t flag)
{
    TPathVertex& v = vertices[count];
    v.anchor = v.inHandle = v.outHandle = p;
    v.flag = flag;
    CommitVertex();
}

void TPath::CurveTo(const TPoint& c1, const TPoint& c2, const TPoint& p, uint8_t flag)
{
    if (count == 0) {
        // No previous vertex to carry the first handle.
        MoveTo(p);
        return;
    }
    vertices[count - 1].outHandle = c1;
    TPathVertex& v = vertices[count];
    v.inHandle = c2;
    v.anchor = p;
    v.outHandle = p;
    v.flag = flag;
    CommitVertex();
}

bool TPath::IsClosed() const { return closed; }

void TPath::Assign(const TPath& o)
{
    if (&o == this) return;
    // Copy into a fresh array before letting go of the old one, so that a
    // failed allocation leaves this path as it was.
    TPathVertex* old = vertices;
    CopyFrom(o);
    delete[] old;
}

void TPath::CommitVertex()
{
    if (count == capacity - 1) {
        TPathVertex* grown = NewVertices(capacity + kGrowth);
        for (int32_t i = 0; i <= count; ++i) grown[i] = vertices[i];
        delete[] vertices;
        vertices = grown;
        capacity += kGrowth;
    }
    count += 1;
}

void TPath::SetCurrentPoint(const TPoint& p)
{
    TPathVertex& v = vertices[count];
    v.anchor = v.inHandle = v.outHandle = p;
}

void TPath::CurveToSecondHandle(const TPoint& c2, const TPoint& p, uint8_t flag)
{
    if (count == 0) {
        CurveTo(p, c2, p, flag);  // starts the path at p
        return;
    }
    TPathVertex last;
    GetVertex(last, count - 1);
    CurveTo(last.anchor, c2, p, flag);
}

void TPath::CurveToFirstHandle(const TPoint& c1, const TPoint& p, uint8_t flag)
{
    CurveTo(c1, p, p, flag);
}

void TPath::AddSquare(const TPoint& c, float r)
{
    MoveTo(c + TPoint(-r, -r));
    LineTo(c + TPoint(r, -r), 1);
    LineTo(c + TPoint(r, r), 1);
    LineTo(c + TPoint(-r, r), 1);
    LineTo(c + TPoint(-r, -r), 1);
}

TPoint TPath::PointAt(float t) const
{
    int32_t i = static_cast<int32_t>(t);
    float u = t - static_cast<float>(i);
    TPathVertex a;
    GetVertex(a, i);
    if (i == count - 1 || u == 0.0f) return a.anchor;
    TPathVertex b;
    GetVertex(b, i + 1);

    // Cubic Bernstein weights, each rounded to float before it scales its
    // control point; the sum starts from zero in the order P0 ... P3.
    float m = 1.0f - u;
    float w0 = m * m * m;
    float w1 = m * m * u * 3.0f;
    float w2 = m * u * u * 3.0f;
    float w3 = u * u * u;
    TPoint s(0.0f, 0.0f);
    s = s + w0 * a.anchor;
    s = s + w1 * a.outHandle;
    s = s + w2 * b.inHandle;
    s = s + w3 * b.anchor;
    return s;
}

float TPath::FindParameter(const TPoint& q) const
{
    constexpr int32_t kChords = 30;
    double best = 1e10;
    float result = 0.0f;
    for (int32_t i = 0; i + 1 < count; ++i) {
        TPathVertex v;
        TPoint prev = GetVertex(v, i).anchor;
        for (int32_t j = 1; j <= kChords; ++j) {
            float s = static_cast<float>(j) / static_cast<float>(kChords);
            TPoint cur = PointAt(static_cast<float>(i) + s);
            float d;
            float sc = SegmentDistance(q, prev, cur, d);
            if (d < best) {
                // The chord runs from parameter i + s - 1/30 (sc = 0) to
                // i + s (sc = 1); interpolate along it.
                double back = (1.0 - static_cast<double>(sc)) / kChords;
                result =
                    static_cast<float>(static_cast<double>(i) + (static_cast<double>(s) - back));
                best = d;
            }
            prev = cur;
        }
    }
    return result;
}

TRect TPath::GetControlBounds() const
{
    if (count == 0) return EmptyRect;
    TPathVertex v;
    GetVertex(v, 0);
    TRect r;
    r.SetToPoint(v.anchor);
    for (int32_t i = 0; i < count; ++i) {
        GetVertex(v, i);
        r.Include(v.inHandle);
        r.Include(v.outHandle);
        r.Include(v.anchor);
    }
    return r;
}

}  // namespace Deform
