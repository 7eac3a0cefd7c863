// Clusters and portals: portal areas found at door-like passages and
// crouch-only passages, designer portals kept or demoted, the flood through
// the links with the absorption of areas that only lead into a cluster, the
// numbering of areas and portal sides, the statistics, the keeping of a
// file's clusters, the working-list limit of the candidate test, and the
// attempts that fail without a portal to demote (once more without portals,
// then the world stays uninitialised).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_cluster.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

using Links = std::vector<std::pair<int, int>>;

// A scene of the given area records (JSON objects, comma-separated) and
// links, each of travel type 2 and time 100.
std::string Scene(const std::string &areas, const Links &links) {
  std::string s = R"({"checksum": "any", "areas": [)" + areas + R"(], "reachability": [)";
  for (size_t i = 0; i < links.size(); i++) {
    s += (i ? ", " : "") + std::string(R"({"from": )") + std::to_string(links[i].first) +
         ", \"to\": " + std::to_string(links[i].second) + R"(, "type": 2, "time": 100})";
  }
  return s + "]}";
}

// A scene of separate boxes, one per area (no two touch, so only the links
// join them and no passage is found): extras[i] is added to area i + 1's
// record.
std::string BoxScene(const std::vector<std::string> &extras, const Links &links) {
  std::string areas;
  for (size_t i = 0; i < extras.size(); i++) {
    const int x = static_cast<int>(i) * 100;
    areas += (i ? ", " : "") + std::string(R"({"mins": [)") + std::to_string(x) + ", 0, 0], \"maxs\": [" +
             std::to_string(x + 50) + ", 50, 50]" + (extras[i].empty() ? "" : ", " + extras[i]) + "}";
  }
  return Scene(areas, links);
}

// Both directions of each pair.
Links BothWays(const Links &pairs) {
  Links out;
  for (const auto &[a, b] : pairs) {
    out.push_back({a, b});
    out.push_back({b, a});
  }
  return out;
}

constexpr int kPortalBits = AAS_CONTENTS_CLUSTERPORTAL | AAS_CONTENTS_AUTOPORTAL | AAS_CONTENTS_VIEWPORTAL;

class NavClusterTest : public NavWorldTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    AAS_Setup();
    TakePrints();
  }

  void Load(const std::string &scene) {
    MakeNavFile(GameDir(), "world", scene);
    ASSERT_EQ(AAS_LoadMap("world"), BOTLIB_ERR_NONE);
    TakePrints();
  }

  // Runs the clustering with the library log open; returns what it wrote
  // there, and what it printed in *prints.
  std::string ClusterLogged(std::string *prints) {
    const std::string path = GameDir() + "/botlib.log";
    Log_AlwaysOpen(path.c_str());
    TakePrints();
    AAS_InitClustering();
    *prints = TakePrints();
    Log_Close();
    TakePrints();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    remove(path.c_str());
    return text.str();
  }

  // Per area "cluster/number" ("-portal" for a portal area).
  static std::string Areas() {
    std::string out;
    for (int a = 1; a < aasworld->numareas; a++) {
      const aasareasettings_t &s = aasworld->areasettings[a];
      out += (a > 1 ? " " : "") + std::to_string(s.cluster);
      if (s.cluster >= 0) out += "/" + std::to_string(s.clusterareanum);
    }
    return out;
  }
  // Per portal "area:front/back:front number,back number".
  static std::string Portals() {
    std::string out;
    for (int p = 1; p < aasworld->numportals; p++) {
      const aasportal_t &r = aasworld->portals[p];
      out += (p > 1 ? " " : "") + std::to_string(r.areanum) + ":" + std::to_string(r.frontcluster) + "/" +
             std::to_string(r.backcluster) + ":" + std::to_string(r.clusterareanum[0]) + "," +
             std::to_string(r.clusterareanum[1]);
    }
    return out;
  }
  // Per cluster "areas/reachability areas/portals@first", then the index.
  static std::string Clusters() {
    std::string out;
    for (int c = 1; c < aasworld->numclusters; c++) {
      const aascluster_t &r = aasworld->clusters[c];
      out += (c > 1 ? " " : "") + std::to_string(r.numareas) + "/" + std::to_string(r.numreachabilityareas) + "/" +
             std::to_string(r.numportals) + "@" + std::to_string(r.firstportal);
    }
    out += " |";
    for (int i = 0; i < aasworld->portalindexsize; i++) out += " " + std::to_string(aasworld->portalindex[i]);
    return out;
  }

  // A world built in memory (for sizes the fixture writer cannot reach
  // quickly): numareas - 1 areas without faces, the given links.
  template <typename T>
  static T *Cleared(int count) {
    return static_cast<T *>(GetClearedMemory(count * static_cast<int>(sizeof(T))));
  }
  static void MemoryWorld(int numareas, Links links) {
    aasworld_t &w = *aasworld;
    w.numareas = w.numareasettings = numareas;
    w.areas = Cleared<aasarea_t>(numareas);
    w.areasettings = Cleared<aasareasettings_t>(numareas);
    std::stable_sort(links.begin(), links.end(), [](auto &x, auto &y) { return x.first < y.first; });
    w.reachabilitysize = static_cast<int>(links.size()) + 1;
    w.reachability = Cleared<aasreach_t>(w.reachabilitysize);
    for (size_t i = 0; i < links.size(); i++) {
      const int r = static_cast<int>(i) + 1;
      aasareasettings_t &s = w.areasettings[links[i].first];
      if (!s.numreachableareas) s.firstreachablearea = r;
      s.numreachableareas++;
      w.reachability[r].areanum = links[i].second;
    }
    w.loaded = 1;
    // As a file that holds its links leaves it: nothing left to compute.
    w.reachabilityprogress = numareas + 2;
  }
};

// Per message, with its print type.
std::string Messages(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += "1:" + l;
  return out;
}

std::string Summary(int portals, int clusters, const std::vector<int> &reachAreas, int total, long long usage) {
  std::vector<std::string> lines = {"\n", std::to_string(portals) + " portals created\n",
                                    std::to_string(clusters) + " clusters created\n"};
  lines[1].insert(0, 6 - std::to_string(portals).size(), ' ');
  lines[2].insert(0, 6 - std::to_string(clusters).size(), ' ');
  for (size_t c = 0; c < reachAreas.size(); c++) {
    lines.push_back("cluster " + std::to_string(c + 1) + " has " + std::to_string(reachAreas[c]) +
                    " reachability areas\n");
  }
  char text[128];
  snprintf(text, sizeof(text), "%6d total reachability areas\n", total);
  lines.push_back(text);
  snprintf(text, sizeof(text), "%6lld AAS memory/CPU usage (the lower the better)\n", usage);
  lines.push_back(text);
  return Messages(lines);
}

std::string Opening(int forced, int possible, int attempts) {
  char text[64];
  std::vector<std::string> lines;
  snprintf(text, sizeof(text), "%6d forced portals\n", forced);
  lines.push_back(text);
  snprintf(text, sizeof(text), "\r%6d possible portals\n", possible);
  lines.push_back(text);
  lines.push_back("\r     0 removed portal areas");
  for (int i = 0; i < attempts; i++) {
    snprintf(text, sizeof(text), "\r%6d", i);
    lines.push_back(text);
  }
  return Messages(lines);
}

// Rooms 1 and 3 (x 0..128 and 192..320) joined by a corridor area 2
// (x 128..192, y 32..96) whose open sides face them on two planes.
const char *kCorridor = R"({"checksum": "any", "areas": [
  {"mins": [0, 0, 0], "maxs": [128, 128, 64]},
  {"mins": [128, 32, 0], "maxs": [192, 96, 64]},
  {"mins": [192, 0, 0], "maxs": [320, 128, 64]}],
  "reachability": [{"from": 1, "to": 2, "type": 2, "time": 100}, {"from": 2, "to": 1, "type": 2, "time": 100},
                   {"from": 2, "to": 3, "type": 2, "time": 100}, {"from": 3, "to": 2, "type": 2, "time": 100}]%s})";

std::string Corridor(const std::string &more = "") {
  char text[1024];
  snprintf(text, sizeof(text), kCorridor, more.c_str());
  return text;
}

TEST_F(NavClusterTest, ACorridorAreaBetweenTwoRoomsBecomesThePortalOfTwoClusters) {
  Load(Corridor());
  std::string prints;
  EXPECT_EQ(ClusterLogged(&prints), "possible portal: 2\r\nportal 1: area 2\r\n");
  EXPECT_EQ(prints, Opening(0, 1, 1) + Summary(2, 3, {2, 2}, 4, 3 * (4 + 4 + 2 * 4)));
  EXPECT_EQ(Areas(), "1/0 -1 2/0");
  EXPECT_EQ(Portals(), "2:1/2:1,1");
  EXPECT_EQ(Clusters(), "2/2/1@0 2/2/1@1 | 1 1");
  EXPECT_EQ(aasworld->areasettings[2].contents, kPortalBits);
  EXPECT_EQ(aasworld->areasettings[1].contents | aasworld->areasettings[3].contents, 0);
  EXPECT_EQ(aasworld->savefile, 1);
}

TEST_F(NavClusterTest, ACrouchOnlyNeighbourJoinsThePassageOnlyWhenItAdmitsFewerTypes) {
  // Rooms 1 and 4 on both sides of a passage made of area 2 (all types)
  // and area 3 beside it, both spanning x 128..192 from room to room.
  struct Case {
    int presence3;
    int possible;
    const char *areas;
    const char *portals;
  } cases[] = {
      // Crouch only, a proper subset: areas 2 and 3 are one passage, and
      // each is a portal of its own between the two rooms.
      {PRESENCETYPE_CROUCH, 2, "1/0 -1 -2 2/0", "2:1/2:1,1 3:1/2:2,2"},
      {PRESENCETYPE_NORMAL, 2, "1/0 -1 -2 2/0", "2:1/2:1,1 3:1/2:2,2"},
      // The same types, or a type area 2 lacks: each area alone has open
      // sides on three planes and is no portal.
      {PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH, 0, "1/0 1/1 1/2 1/3", ""},
      {PRESENCETYPE_NONE | PRESENCETYPE_CROUCH, 0, "1/0 1/1 1/2 1/3", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.presence3);
    const std::string areas = R"({"mins": [0, 0, 0], "maxs": [128, 256, 64]},
      {"mins": [128, 64, 0], "maxs": [192, 128, 64]},
      {"mins": [128, 128, 0], "maxs": [192, 192, 32], "presencetype": )" +
                              std::to_string(c.presence3) + R"(},
      {"mins": [192, 0, 0], "maxs": [320, 256, 64]})";
    Load(Scene(areas, BothWays({{1, 2}, {1, 3}, {2, 4}, {3, 4}, {2, 3}})));
    AAS_InitClustering();
    const std::string prints = TakePrints();
    EXPECT_EQ(prints.substr(0, Opening(0, c.possible, 1).size()), Opening(0, c.possible, 1));
    EXPECT_EQ(Areas(), c.areas);
    EXPECT_EQ(Portals(), c.portals);
    const int expected = c.possible ? kPortalBits : 0;
    EXPECT_EQ(aasworld->areasettings[2].contents, expected);
    EXPECT_EQ(aasworld->areasettings[3].contents, expected);
  }
}

TEST_F(NavClusterTest, PassagesThatAreNoDoorsAreNotMarked) {
  struct Case {
    const char *name;
    const char *areas;
    Links pairs;
    int possible;
    const char *portalAreas;
  } cases[] = {
      // Two corridor areas in a row: the second borders the first, which
      // is already a portal.
      {"second of two", R"({"mins": [0, 0, 0], "maxs": [128, 128, 64]}, {"mins": [128, 32, 0], "maxs": [192, 96, 64]},
        {"mins": [192, 32, 0], "maxs": [256, 96, 64]}, {"mins": [256, 0, 0], "maxs": [384, 128, 64]})",
       {{1, 2}, {2, 3}, {3, 4}}, 1, "2"},
      // Area 3's west side opens into two rooms that do not touch.
      {"split side", R"({"mins": [0, 0, 0], "maxs": [128, 48, 64]}, {"mins": [0, 80, 0], "maxs": [128, 128, 64]},
        {"mins": [128, 0, 0], "maxs": [192, 128, 64]}, {"mins": [192, 0, 0], "maxs": [320, 128, 64]})",
       {{1, 3}, {2, 3}, {3, 4}}, 0, ""},
      // Area 1 opens east and north; the two faces meet at a corner edge.
      {"corner", R"({"mins": [128, 0, 0], "maxs": [192, 128, 64]}, {"mins": [192, 0, 0], "maxs": [320, 128, 64]},
        {"mins": [128, 128, 0], "maxs": [192, 256, 64]})",
       {{1, 2}, {1, 3}}, 0, ""},
      // Area 2 spans from room to room, but its crouch-only neighbour 3 only
      // opens into room 1, so the pair is no passage (and 3 alone opens
      // west and south with a shared edge).
      {"one-sided neighbour", R"({"mins": [0, 0, 0], "maxs": [128, 256, 64]}, {"mins": [128, 64, 0], "maxs": [192, 128, 64]},
        {"mins": [128, 128, 0], "maxs": [160, 192, 32], "presencetype": 4}, {"mins": [192, 0, 0], "maxs": [320, 256, 64]})",
       {{1, 2}, {2, 4}, {1, 3}, {2, 3}}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(Scene(c.areas, BothWays(c.pairs)));
    AAS_InitClustering();
    const std::string opening = Opening(0, c.possible, 1);
    EXPECT_EQ(TakePrints().substr(0, opening.size()), opening);
    std::string portals;
    for (int a = 1; a < aasworld->numareas; a++) {
      if (aasworld->areasettings[a].contents & AAS_CONTENTS_AUTOPORTAL) portals += (portals.empty() ? "" : " ") + std::to_string(a);
    }
    EXPECT_EQ(portals, c.portalAreas);
  }
}

TEST_F(NavClusterTest, DesignerPortalsAreKeptOrDemotedAndTheAttemptRepeats) {
  const std::string portal = R"("contents": 8)";
  struct Case {
    const char *name;
    std::vector<std::string> areas;
    Links pairs;
    int attempts;
    std::string summary;
    const char *clusters;
    int portalContents;
    const char *log;
  } cases[] = {
      // Rooms 1 and 3 on both sides of portal 2.
      {"two sides", {"", portal, ""}, {{1, 2}, {3, 2}}, 1, Summary(2, 3, {2, 2}, 4, 3 * (8 + 2 * 4)),
       "1/0 -1 2/0", AAS_CONTENTS_CLUSTERPORTAL | AAS_CONTENTS_VIEWPORTAL, "portal 1: area 2\r\n"},
      // A third room behind the portal: the portal is demoted and the
      // second attempt makes one cluster of all four.
      {"three sides", {"", portal, "", ""}, {{1, 2}, {3, 2}, {4, 2}}, 2, Summary(1, 2, {4}, 4, 3 * (16 + 4)),
       "1/0 1/1 1/2 1/3", AAS_CONTENTS_VIEWPORTAL,
       "portal 1: area 2\r\nportal using area 2 is seperating more than two clusters\r\n"},
      // A portal that only one cluster reaches has no back cluster.
      {"one side", {"", portal}, {{1, 2}}, 2, Summary(1, 2, {2}, 2, 3 * (4 + 2)), "1/0 1/1",
       AAS_CONTENTS_VIEWPORTAL, "portal 1: area 2\r\nportal area 2 has no back cluster\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(BoxScene(c.areas, BothWays(c.pairs)));
    std::string prints;
    EXPECT_EQ(ClusterLogged(&prints), c.log);
    EXPECT_EQ(prints, Opening(1, 0, c.attempts) + c.summary);
    EXPECT_EQ(Areas(), c.clusters);
    EXPECT_EQ(aasworld->areasettings[2].contents, c.portalContents);
  }
}

TEST_F(NavClusterTest, AreasAndPortalSidesAreNumberedWithReachabilitiesFirst) {
  // 1 X seeds cluster 1 and leads to portal 8; 5 V only leads into the
  // cluster (absorbed), then 2 W only leads to V (absorbed after the scan
  // starts over), so the cluster meets portals 8, 4 and 3 in that order.
  // Area 10 has no links and is reached from V; 11 has none and is not
  // reached. Rooms 6, 7 and 9 are the other sides of portals 3, 4 and 8;
  // portal 4 has a link of its own.
  const std::string portal = R"("contents": 8)", disabled = R"("areaflags": 8)";
  const Links links = {{1, 8}, {2, 3}, {2, 5}, {4, 5}, {5, 4}, {5, 1}, {5, 10}, {6, 3}, {7, 4}, {9, 8}};
  struct Case {
    const char *name;
    int disabledArea;
    const char *areas;
    const char *portals;
    const char *clusters;
  } cases[] = {
      {"all enabled", 0, "1/0 1/1 -1 -2 1/2 2/0 3/0 -3 4/0 1/4 0/0", "3:1/2:6,1 4:1/3:3,1 8:1/4:5,1",
       "7/4/3@0 2/1/1@3 2/2/1@4 2/1/1@5 | 3 2 1 1 2 3"},
      // A disabled area still seeds or joins by its links but is numbered
      // among the areas without reachabilities.
      {"seed disabled", 1, "1/3 1/0 -1 -2 1/1 2/0 3/0 -3 4/0 1/4 0/0", "3:1/2:6,1 4:1/3:2,1 8:1/4:5,1",
       "7/3/3@0 2/1/1@3 2/2/1@4 2/1/1@5 | 3 2 1 1 2 3"},
      {"absorbed area disabled", 5, "1/0 1/1 -1 -2 1/3 2/0 3/0 -3 4/0 1/4 0/0", "3:1/2:6,1 4:1/3:2,1 8:1/4:5,1",
       "7/3/3@0 2/1/1@3 2/2/1@4 2/1/1@5 | 3 2 1 1 2 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> areas(11);
    areas[2] = areas[3] = areas[7] = portal;
    if (c.disabledArea) areas[c.disabledArea - 1] = disabled;
    Load(BoxScene(areas, links));
    AAS_InitClustering();
    TakePrints();
    EXPECT_EQ(Areas(), c.areas);
    EXPECT_EQ(Portals(), c.portals);
    EXPECT_EQ(Clusters(), c.clusters);
    // Renumbering a cluster on its own gives the same numbers.
    const std::string before = Areas() + Portals() + Clusters();
    for (int cl = 1; cl < aasworld->numclusters; cl++) AAS_NumberClusterAreas(cl);
    EXPECT_EQ(Areas() + Portals() + Clusters(), before);
  }
}

TEST_F(NavClusterTest, TheFloodFollowsEachAreasLinksDepthFirst) {
  // Area 1 leads to area 2 and then to portal 3; area 2 leads to portal 4,
  // so the cluster meets portal 4 first. Area 5 is the other side of both.
  const std::string portal = R"("contents": 8)";
  Load(BoxScene({"", "", portal, portal, ""}, {{1, 2}, {1, 3}, {2, 4}, {5, 3}, {5, 4}}));
  AAS_InitClustering();
  TakePrints();
  EXPECT_EQ(Clusters(), "4/2/2@0 3/1/2@2 | 2 1 1 2");
  EXPECT_EQ(Portals(), "3:1/2:3,1 4:1/2:2,2");
}

TEST_F(NavClusterTest, AFilesClustersAreKeptUnlessALibraryVariableForcesClustering) {
  struct Case {
    const char *variable;
    int numclusters;  // as the file gave them
    bool computed;
  } cases[] = {
      {nullptr, 2, false},
      // The placeholder alone counts as clusters.
      {nullptr, 1, false},
      {"forceclustering", 2, true},
      {"forcereachability", 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "none") + " " + std::to_string(c.numclusters));
    LibVarSet("forceclustering", "0");
    LibVarSet("forcereachability", "0");
    Load(Corridor(R"(, "clusters": true)"));
    if (c.variable) LibVarSet(c.variable, "1");
    aasworld->numclusters = c.numclusters;
    const int before = LiveBlocks();
    AAS_InitClustering();
    if (c.computed) {
      EXPECT_EQ(TakePrints(), Opening(0, 1, 1) + Summary(2, 3, {2, 2}, 4, 48));
      EXPECT_EQ(Areas(), "1/0 -1 2/0");
      // Portals, index, clusters and team masks, all general memory.
      EXPECT_EQ(LiveBlocks(), before + 4);
      EXPECT_EQ(aasworld->savefile, 1);
    } else {
      EXPECT_EQ(TakePrints(), "");
      EXPECT_EQ(Areas(), "1/0 1/1 1/2");
      EXPECT_EQ(aasworld->numclusters, c.numclusters);
      EXPECT_EQ(LiveBlocks(), before + 1);  // the team masks
      EXPECT_EQ(aasworld->savefile, 0);
    }
    ASSERT_NE(aasworld->clusterteamflags, nullptr);
    EXPECT_EQ(aasworld->clusterteamflags[aasworld->numclusters - 1], 0);
  }
  // The next map's load gives every block back (its links are taken as
  // they are, so the load itself allocates nothing for a computation).
  LibVarSet("forceclustering", "1");
  LibVarSet("forcereachability", "0");
  const int blocks = LiveBlocks();
  Load(Corridor());
  EXPECT_EQ(LiveBlocks(), blocks - 4);
}

TEST_F(NavClusterTest, ACandidateMustStandOnGroundAndFitTheWorkingLists) {
  // Area 1 has n open faces on one plane into area 2 and one on another
  // into area 3: with 1024 it is a portal, with one more it is refused;
  // an area that does not stand on ground is never a candidate.
  struct Case {
    int faces;
    int areaflags;
    bool refused;  // with the message
    const char *areas;
  } cases[] = {
      {1024, AAS_AREA_GROUNDED, false, "-1 1/0 2/0"},
      {1025, AAS_AREA_GROUNDED, true, "1/0 1/1 1/2"},
      {1024, 0, false, "1/0 1/1 1/2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.faces) + " " + std::to_string(c.areaflags));
    const int n = c.faces;
    AAS_DumpAASData();
    MemoryWorld(4, BothWays({{1, 2}, {1, 3}}));
    aasworld_t &w = *aasworld;
    w.numfaces = n + 2;
    w.faces = Cleared<aasface_t>(w.numfaces);
    w.faceindexsize = n + 1;
    w.faceindex = Cleared<aasfaceref_t>(w.faceindexsize);
    for (int f = 1; f <= n + 1; f++) {
      // A plane and its opposite are one plane.
      w.faces[f] = {f <= n ? (f & 1) : 2, 0, 0, 0, 1, f <= n ? 2 : 3};
      w.faceindex[f - 1] = f;
    }
    w.areas[1].numfaces = n + 1;
    w.areasettings[1].areaflags = c.areaflags;
    for (int a = 1; a < 4; a++) w.areasettings[a].presencetype = PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH;
    AAS_InitClustering();
    const std::string opening = Opening(0, c.areas[0] == '-' ? 1 : 0, 1);
    const size_t detection = opening.find("1:\r");
    const std::string expected =
        c.refused ? opening.substr(0, detection) + "4:MAX_PORTALAREAS" + opening.substr(detection) : opening;
    EXPECT_EQ(TakePrints().substr(0, expected.size()), expected);
    EXPECT_EQ(Areas(), c.areas);
  }
}

TEST_F(NavClusterTest, ASearchThatFailsWithoutDemotingAPortalTriesOnceWithoutPortals) {
  // Rooms 1, 3, 5, ... joined in a chain through designer portals 2, 4,
  // ..., then as many single areas: together one cluster more than the
  // limit allows, so the first attempt fails demoting nothing; without the
  // portals the chain is one cluster.
  const int chain = 32768, single = 32768;
  Links links;
  for (int i = 0; i < chain - 1; i++) {
    for (const auto &[a, b] : BothWays({{2 * i + 1, 2 * i + 2}, {2 * i + 3, 2 * i + 2}})) links.push_back({a, b});
  }
  const int first = 2 * chain;
  for (int i = 0; i < single; i++) links.push_back({first + i, 0});
  MemoryWorld(first + single, links);
  for (int i = 0; i < chain - 1; i++) aasworld->areasettings[2 * i + 2].contents = AAS_CONTENTS_CLUSTERPORTAL;

  AAS_InitClustering();
  const std::string prints = TakePrints();
  const std::string expected =
      Opening(chain - 1, 0, 1) + "4:AAS_MAX_CLUSTERS2:clustering failed, trying again without portals\n1:\r     1";
  EXPECT_EQ(prints.substr(0, expected.size()), expected);
  EXPECT_NE(prints.find("1: 32770 clusters created\n"), std::string::npos);
  EXPECT_NE(prints.find("1:cluster 1 has 65535 reachability areas\n"), std::string::npos);
  EXPECT_EQ(aasworld->numportals, 1);
  EXPECT_EQ(aasworld->areasettings[2].contents, AAS_CONTENTS_VIEWPORTAL);
  EXPECT_EQ(aasworld->areasettings[first].cluster, 2);
  EXPECT_EQ(aasworld->savefile, 1);
}

TEST_F(NavClusterTest, ASearchThatFailsEvenWithoutPortalsLeavesTheWorldUninitialised) {
  // One single area more than there can be clusters.
  Links links;
  for (int a = 1; a <= AAS_MAX_CLUSTERS; a++) links.push_back({a, 0});
  MemoryWorld(AAS_MAX_CLUSTERS + 1, links);
  AAS_StartFrame(0);
  EXPECT_EQ(TakePrints(), Opening(0, 0, 1) +
                              "4:AAS_MAX_CLUSTERS2:clustering failed, trying again without portals\n1:\r     1"
                              "4:AAS_MAX_CLUSTERS4:AAS_InitClustering: no clusters could be made, not even without "
                              "portals, the navigation world is not initialized\n");
  EXPECT_EQ(AAS_Initialized(), 0);
  EXPECT_EQ(AAS_Loaded(), 0);
  EXPECT_EQ(aasworld->savefile, 0);
  // Later frames do not try again.
  AAS_StartFrame(1);
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(AAS_Initialized(), 0);
}

}  // namespace
