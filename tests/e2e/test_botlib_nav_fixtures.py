"""The navigation file writer's ladder faces and ledges, read back with the
separate decoder: ladder faces follow the orientation the library reads
(vertical, normal from the ladder into the ladder area, edges clockwise seen
from the side the normal points to), a ladder ending on a floor shares its top
edge with that floor's face, and a ledge's floor edge is one edge, by number,
with the faces that meet it below."""

import os
import sys
import tempfile
import unittest

import svhelp

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_nav  # noqa: E402
import navfile  # noqa: E402

SOLID, LADDER, GROUND = 1, 2, 4
AREA_GROUNDED, AREA_LADDER = 1, 2

SCENE = {
    "checksum": "any",
    "areas": [
        # 1, 2: a ladder shaft of two areas on the wall x = 32.
        {"mins": [0, 0, 0], "maxs": [32, 64, 128], "ladder": ["+x"]},
        {"mins": [0, 0, 128], "maxs": [32, 64, 256], "ladder": ["+x"]},
        # 3: the floor the ladder ends on (its top edge at x = 32, z = 256).
        {"mins": [32, 0, 256], "maxs": [128, 64, 320], "ladder": ["-z"]},
        # 4, 5: a ledge at x = 256: a floor at z = 64 above one at z = 0.
        {"mins": [192, 0, 64], "maxs": [256, 64, 128]},
        {"mins": [256, 0, 0], "maxs": [384, 64, 128]},
    ],
}


def decode(scene):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.aas")
        make_nav.write(scene, path)
        with open(path, "rb") as f:
            return navfile.decode(f.read())["lumps"]


class World:
    def __init__(self, lumps):
        self.l = lumps

    def area_faces(self, area):
        _, numfaces, firstface = self.l["areas"][area][:3]
        return self.l["faceindex"][firstface:firstface + numfaces]

    def face(self, ref):
        return self.l["faces"][abs(ref[0])]

    def plane_seen(self, ref):
        """The plane of a face as the area referencing it sees it."""
        planenum = self.face(ref)[0] ^ (1 if ref[0] < 0 else 0)
        return self.l["planes"][planenum][:4]

    def edges(self, facenum):
        _, _, numedges, firstedge = self.l["faces"][facenum][:4]
        return [e[0] for e in self.l["edgeindex"][firstedge:firstedge + numedges]]

    def segment(self, signed):
        v = self.l["edges"][abs(signed)]
        a, b = (v[1], v[0]) if signed < 0 else (v[0], v[1])
        return tuple(self.l["vertexes"][a]), tuple(self.l["vertexes"][b])

    def edge_at(self, facenum, p, q):
        """The edge number of a face that joins the two points."""
        for e in self.edges(facenum):
            if set(self.segment(e)) == {tuple(map(float, p)), tuple(map(float, q))}:
                return abs(e)
        return None

    def faces_with(self, area, flags, normal):
        out = []
        for ref in self.area_faces(area):
            if self.face(ref)[1] & flags == flags and [round(c, 6) for c in self.plane_seen(ref)[:3]] == normal:
                out.append(ref[0])
        return out


def cross(x, y):
    return (x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0])


class WriterTest(unittest.TestCase):
    def setUp(self):
        self.w = World(decode(SCENE))

    def test_ladder_faces(self):
        w = self.w
        for area in (1, 2):
            with self.subTest(area=area):
                settings = w.l["areasettings"][area]
                self.assertEqual(settings[1] & AREA_LADDER, AREA_LADDER)
                # The ladder wall: vertical, seen from the area its normal
                # points into the area (-x), and the area is its front area.
                faces = [ref for ref in w.area_faces(area) if w.face(ref)[1] & LADDER]
                self.assertEqual(len(faces), 1)
                self.assertEqual(w.face(faces[0])[1] & (SOLID | LADDER | GROUND), SOLID | LADDER)
                self.assertEqual([round(c, 6) for c in w.plane_seen(faces[0])[:3]], [-1, 0, 0])
                self.assertGreater(faces[0][0], 0)
                self.assertEqual(w.face(faces[0])[4:6], [area, 0])
                # Clockwise seen from the normal's side: every point of the
                # face is inside each edge's separating normal.
                facenum = faces[0][0]
                normal = w.l["planes"][w.face(faces[0])[0]][:3]
                corners = [w.segment(e)[0] for e in w.edges(facenum)]
                centre = [sum(c[k] for c in corners) / len(corners) for k in range(3)]
                for e in w.edges(facenum):
                    a, b = w.segment(e)
                    sep = cross([b[k] - a[k] for k in range(3)], normal)
                    self.assertGreater(sum((centre[k] - a[k]) * sep[k] for k in range(3)), 0)
        # Areas without the key carry neither the flag nor ladder faces.
        self.assertEqual(w.l["areasettings"][5][1] & AREA_LADDER, 0)
        self.assertFalse([r for r in w.area_faces(5) if w.face(r)[1] & LADDER])

    def test_ladder_edges_are_shared_by_number(self):
        w = self.w
        low = w.faces_with(1, LADDER, [-1, 0, 0])[0]
        high = w.faces_with(2, LADDER, [-1, 0, 0])[0]
        # The two ladder faces of the shaft meet at z = 128.
        shared = w.edge_at(low, (32, 0, 128), (32, 64, 128))
        self.assertIsNotNone(shared)
        self.assertEqual(w.edge_at(high, (32, 0, 128), (32, 64, 128)), shared)
        # The ladder ends on a floor that is ground and ladder at once, with
        # the ladder's top edge as its own.
        top = w.faces_with(3, GROUND | LADDER, [0, 0, 1])
        self.assertEqual(len(top), 1)
        self.assertEqual(w.l["areasettings"][3][1] & (AREA_GROUNDED | AREA_LADDER), AREA_GROUNDED | AREA_LADDER)
        self.assertEqual(w.edge_at(top[0], (32, 0, 256), (32, 64, 256)),
                         w.edge_at(high, (32, 0, 256), (32, 64, 256)))

    def test_a_ledge_edge_is_one_edge(self):
        w = self.w
        floor = w.faces_with(4, GROUND, [0, 0, 1])[0]
        edge = w.edge_at(floor, (256, 0, 64), (256, 64, 64))
        self.assertIsNotNone(edge)
        # The face between the upper and the lower area, and the lower area's
        # wall under the ledge, both run along the same edge.
        between = [abs(r[0]) for r in w.area_faces(4) if not w.face(r)[1] & SOLID and w.face(r)[4:6] == [5, 4]]
        self.assertEqual(len(between), 1)
        self.assertEqual(w.edge_at(between[0], (256, 0, 64), (256, 64, 64)), edge)
        wall = w.faces_with(5, SOLID, [1, 0, 0])
        self.assertEqual(len(wall), 1)
        self.assertEqual(w.edge_at(wall[0], (256, 0, 64), (256, 64, 64)), edge)


if __name__ == "__main__":
    unittest.main()
