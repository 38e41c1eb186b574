// Extending a patch past an edge, edge strips and tapering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "deform/deformers/deform.h"
#include "support/deform_matchers.h"

namespace {

using Deform::TDeform;
using deform_test::ExpectEqualRect;
using deform_test::ExpectPoint;
using deform_test::ExpectSameNet;
using deform_test::JitteredNet;

// Plain de Casteljau evaluation in double, independent of the library.
void EvalBezier(const TPoint* p, int n, double t, double& x, double& y)
{
    double px[4];
    double py[4];
    for (int i = 0; i < n; ++i) {
        px[i] = p[i].x;
        py[i] = p[i].y;
    }
    for (int level = n - 1; level > 0; --level) {
        for (int i = 0; i < level; ++i) {
            px[i] = px[i] + t * (px[i + 1] - px[i]);
            py[i] = py[i] + t * (py[i + 1] - py[i]);
        }
    }
    x = px[0];
    y = py[0];
}

TEST(SplitCurve, PiecesTraceTheCurveInsideAndOutsideTheUnitInterval)
{
    std::mt19937 rng(501);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    const float splits[] = {0.25f, 0.5f, 0.9f, -0.5f, 1.75f};
    for (int n = 2; n <= 4; ++n) {
        for (float t : splits) {
            TPoint p[4];
            for (int i = 0; i < n; ++i) p[i] = TPoint(coord(rng), coord(rng));
            TPoint left[4];
            TPoint right[4];
            TDeform::SplitCurve(p, n, t, left, right);
            SCOPED_TRACE(testing::Message() << "n " << n << " t " << t);
            // The pieces keep the outer end points and meet at the split point.
            ExpectPoint(left[0], p[0].x, p[0].y);
            ExpectPoint(right[n - 1], p[n - 1].x, p[n - 1].y);
            ExpectPoint(right[0], left[n - 1].x, left[n - 1].y);
            for (double s = 0.0; s <= 1.0; s += 0.125) {
                double x;
                double y;
                double lx;
                double ly;
                double rx;
                double ry;
                EvalBezier(p, n, s * t, x, y);
                EvalBezier(left, n, s, lx, ly);
                EXPECT_NEAR(lx, x, 1e-3);
                EXPECT_NEAR(ly, y, 1e-3);
                EvalBezier(p, n, t + s * (1.0 - t), x, y);
                EvalBezier(right, n, s, rx, ry);
                EXPECT_NEAR(rx, x, 1e-3);
                EXPECT_NEAR(ry, y, 1e-3);
            }
        }
    }
}

TEST(Extend, WorkedValuesOnAnEvenNet)
{
    struct Case {
        const char* name;
        int direction;
        float t;
        TRect rect;  // expected rectangle; the net is evenly spaced over it
    };
    const Case cases[] = {
        // Left edge pushed out by half the width.
        {"before along u", 0, -0.5f, TRect(-45, 0, 90, 60)},
        // Bottom edge pushed out by half the height.
        {"after along v", 1, 1.5f, TRect(0, 0, 90, 90)},
        {"after along u", 0, 2.0f, TRect(0, 0, 180, 60)},
        {"before along v", 1, -1.0f, TRect(0, -60, 90, 60)},
        // Parameters inside [0, 1] and unknown directions change nothing.
        {"t = 0", 0, 0.0f, TRect(0, 0, 90, 60)},
        {"t = 1", 1, 1.0f, TRect(0, 0, 90, 60)},
        {"t = 0.5", 0, 0.5f, TRect(0, 0, 90, 60)},
        {"direction 2", 2, -0.5f, TRect(0, 0, 90, 60)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDeform d(TRect(0, 0, 90, 60), 4, 2);
        d.Extend(k.direction, k.t);
        ExpectEqualRect(d.rect, k.rect);
        // Exact thirds of the new extent (not the layout rule's float
        // fractions): -45, 0, 45, 90 for the first case.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
                const double w = static_cast<double>(k.rect.right) - k.rect.left;
                const double h = static_cast<double>(k.rect.bottom) - k.rect.top;
                ExpectPoint(d.points[r][c], static_cast<float>(k.rect.left + c * w / 3.0),
                            static_cast<float>(k.rect.top + r * h));
            }
        }
    }
}

TEST(Extend, OldPatchIsPartOfTheNewOne)
{
    // The source points of the old rectangle map where they mapped before,
    // because the new rectangle grew by the same parameter fraction.
    std::mt19937 rng(502);
    struct Case {
        int direction;
        float t;
    };
    const Case cases[] = {{0, -0.3f}, {0, 1.4f}, {1, -0.6f}, {1, 1.25f}};
    for (int columns = 2; columns <= 4; ++columns) {
        for (int rows = 2; rows <= 4; ++rows) {
            for (const Case& k : cases) {
                const TDeform before = JitteredNet(rng, columns, rows, 15.0f);
                TDeform after = before;
                after.Extend(k.direction, k.t);
                SCOPED_TRACE(testing::Message() << columns << " x " << rows << " direction "
                                                << k.direction << " t " << k.t);
                for (float u = 0.0f; u <= 1.0f; u += 0.25f) {
                    for (float v = 0.0f; v <= 1.0f; v += 0.25f) {
                        const TPoint source = before.rect.PointAt(u, v);
                        const TPoint want = before.Transform(source);
                        const TPoint got = after.Transform(source);
                        EXPECT_NEAR(got.x, want.x, 2e-3);
                        EXPECT_NEAR(got.y, want.y, 2e-3);
                    }
                }
            }
        }
    }
}

TEST(EdgeDeform, StripsAlongEachEdge)
{
    struct Case {
        const char* name;
        int direction;
        float distance;
        TRect rect;   // the strip's rectangle
        int columns;  // the strip's size
        int rows;
    };
    const Case cases[] = {
        {"left", 0, -10.0f, TRect(-10, 0, 0, 60), 2, 2},
        {"right", 0, 10.0f, TRect(90, 0, 100, 60), 2, 2},
        {"top", 1, -5.0f, TRect(0, -5, 90, 0), 4, 2},
        {"bottom", 1, 5.0f, TRect(0, 60, 90, 65), 4, 2},
        // Any direction other than 0 means along v.
        {"bottom by direction 7", 7, 5.0f, TRect(0, 60, 90, 65), 4, 2},
    };
    const TDeform net(TRect(0, 0, 90, 60), 4, 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<TDeform> strip(net.NewEdgeDeform(k.direction, k.distance));
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->GetColumns(), k.columns);
        EXPECT_EQ(strip->GetRows(), k.rows);
        EXPECT_EQ(strip->GetTolerance(), 0.125f);
        ExpectEqualRect(strip->GetRect(), k.rect);
        // The net of an even patch continues evenly: the strip is the even
        // layout over its own rectangle, its inner edge this patch's edge.
        const TDeform even(k.rect, k.columns, k.rows);
        ExpectSameNet(*strip, even);
    }
}

TEST(EdgeDeform, PushesAlongTheInwardNeighbourDirection)
{
    // A slanted right edge: each row's last point is pushed 5 units on from
    // its neighbour, along the row's own last segment.
    TDeform net(TRect(0, 0, 90, 60), 3, 2);
    net.points[0][1] = TPoint(40, 0);
    net.points[0][2] = TPoint(43, 4);  // segment (3, 4), length 5
    net.points[1][1] = TPoint(50, 60);
    net.points[1][2] = TPoint(56, 68);  // segment (6, 8), length 10
    std::unique_ptr<TDeform> strip(net.NewEdgeDeform(0, 5.0f));
    ASSERT_NE(strip, nullptr);
    ExpectPoint(strip->points[0][0], 43, 4);
    ExpectPoint(strip->points[1][0], 56, 68);
    // Lengths 5 and 10 make the weights exact: 2A - B and 1.5A - 0.5B.
    ExpectPoint(strip->points[0][1], 46, 8);
    ExpectPoint(strip->points[1][1], 59, 72);
}

TEST(EdgeDeform, CoincidingEdgeAndInwardPointsStayOnTheEdgePoint)
{
    // Regression: L = 0 used to divide by zero and fill the strip with NaN.
    TDeform net(TRect(0, 0, 90, 60), 4, 3);
    net.points[1][0] = net.points[1][1];  // left edge, middle row
    net.points[2][3] = net.points[1][3];  // bottom edge, last column
    net.points[0][2] = net.points[1][2];  // top edge, third column
    struct Case {
        int direction;
        float distance;
        int row;  // the moved point to check in the strip
        int column;
        TPoint want;
    };
    const Case cases[] = {
        {0, -10.0f, 1, 0, net.points[1][0]},
        {1, 5.0f, 1, 3, net.points[2][3]},
        {1, -5.0f, 0, 2, net.points[0][2]},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "direction " << k.direction << " distance " << k.distance);
        std::unique_ptr<TDeform> strip(net.NewEdgeDeform(k.direction, k.distance));
        ASSERT_NE(strip, nullptr);
        ExpectPoint(strip->points[k.row][k.column], k.want.x, k.want.y);
        for (int r = 0; r < strip->rows; ++r) {
            for (int c = 0; c < strip->columns; ++c) {
                EXPECT_FALSE(std::isnan(strip->points[r][c].x));
                EXPECT_FALSE(std::isnan(strip->points[r][c].y));
            }
        }
    }
}

TEST(EdgeDeform, ZeroWidthStripHasAMirroredRectangleButTheEdgePoints)
{
    const TDeform net(TRect(0, 0, 90, 60), 4, 2);
    std::unique_ptr<TDeform> strip(net.NewEdgeDeform(0, 0.0f));
    ASSERT_NE(strip, nullptr);
    // The sizing construction's minimal-extent rule mirrors the rectangle.
    ExpectEqualRect(strip->GetRect(), TRect(90.125f, 0, 89.875f, 60));
    for (int r = 0; r < 2; ++r) {
        ExpectPoint(strip->points[r][0], 90, 60.0f * r);
        ExpectPoint(strip->points[r][1], 90, 60.0f * r);
    }
}

TEST(Taper, WorkedValues)
{
    struct Case {
        const char* name;
        bool columns;  // TaperColumns, else TaperRows
        double amount;
        TPoint want[2][4];  // the 4 x 2 net after tapering
    };
    const Case cases[] = {
        // Column 0 contracts to half its height, column 3 expands by half,
        // the inner ones by a third of that.
        {"columns 0.5",
         true,
         0.5,
         {{{0, 15}, {30, 5}, {60, -5}, {90, -15}}, {{0, 45}, {30, 55}, {60, 65}, {90, 75}}}},
        // Row 0 contracts halfway to its midpoint, row 1 expands by half.
        {"rows 0.5",
         false,
         0.5,
         {{{22.5f, 0}, {37.5f, 0}, {52.5f, 0}, {67.5f, 0}},
          {{-22.5f, 60}, {22.5f, 60}, {67.5f, 60}, {112.5f, 60}}}},
        {"rows -1",
         false,
         -1.0,
         {{{-45, 0}, {15, 0}, {75, 0}, {135, 0}}, {{45, 60}, {45, 60}, {45, 60}, {45, 60}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDeform d(TRect(0, 0, 90, 60), 4, 2);
        if (k.columns)
            d.TaperColumns(k.amount);
        else
            d.TaperRows(k.amount);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
                ExpectPoint(d.points[r][c], k.want[r][c].x, k.want[r][c].y);
            }
        }
    }
}

TEST(Taper, ZeroAmountChangesNothing)
{
    std::mt19937 rng(503);
    for (int columns = 2; columns <= 4; ++columns) {
        for (int rows = 2; rows <= 4; ++rows) {
            const TDeform net = JitteredNet(rng, columns, rows, 15.0f);
            TDeform byRows = net;
            byRows.TaperRows(0.0);
            ExpectSameNet(byRows, net);
            TDeform byColumns = net;
            byColumns.TaperColumns(0.0);
            ExpectSameNet(byColumns, net);
        }
    }
}

}  // namespace
